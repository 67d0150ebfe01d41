#include "fieldio/io/file_bytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/descriptor_io.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

Status DescriptorBytes::read(std::int64_t offset, std::span<unsigned char> dest) const {
  if (offset < 0) return Status(Code::end);
  const runtime::Result<std::size_t> got = runtime::read_at(fd_, dest.data(), dest.size(), offset);
  if (!got.ok()) return got.status();
  return got.value() == dest.size() ? Status() : Status(Code::end);
}

Status WindowedBytes::read(std::int64_t offset, std::span<unsigned char> dest) const {
  const auto want = static_cast<std::int64_t>(dest.size());
  if (want > kWindowBytes || offset < 0) return source_.read(offset, dest);
  for (const int w : {last_, 1 - last_}) {
    const Window& window = windows_[w];
    if (offset >= window.start && offset + want <= window.start + window.held) {
      if (!dest.empty())
        std::memcpy(dest.data(), window.bytes + (offset - window.start), dest.size());
      return {};
    }
  }
  std::int64_t take = kWindowBytes;
  const std::int64_t size = source_.size();
  if (size != kUnknownSize && size - offset < take) take = std::max<std::int64_t>(size - offset, 0);
  // Near the end, or out of the source's reach: only what was asked for.
  if (take < want) return source_.read(offset, dest);
  Window& window = windows_[1 - last_];
  window.held = 0;
  const Status status =
      source_.read(offset, std::span<unsigned char>(window.bytes, static_cast<std::size_t>(take)));
  if (!status.ok()) return source_.read(offset, dest);
  window.start = offset;
  window.held = take;
  last_ = 1 - last_;
  if (!dest.empty()) std::memcpy(dest.data(), window.bytes, dest.size());
  return {};
}

namespace {

// A look that ends within this many bytes fills the read-ahead; the reads
// that follow the look take those bytes anyway.
constexpr std::uint64_t kFillBytes = std::uint64_t{1} << 14;

}  // namespace

void ReadAheadBytes::place() const {
  if (placed_) return;
  placed_ = true;
  // The reader knows both without a system call once it has been asked.
  if (!reader_.regular_file()) return;
  // A position that cannot be found leaves the bytes taken as they come.
  const runtime::Result<std::int64_t> at = reader_.offset();
  if (at.ok()) base_ = at.value();
}

std::int64_t ReadAheadBytes::size() const {
  place();
  if (base_ < 0 || sized_) return size_;
  sized_ = true;
  struct stat st {};
  // A file cut back below the reader's position cannot be told apart from
  // a stream: its bytes are taken as they come.
  if (::fstat(reader_.fd(), &st) != 0 || base_ > st.st_size) {
    base_ = -1;
    return size_;
  }
  size_ = st.st_size - base_;
  return size_;
}

Status ReadAheadBytes::read(std::int64_t offset, std::span<unsigned char> dest) const {
  if (offset < 0) return Status(Code::end);
  const auto first = static_cast<std::uint64_t>(offset);
  const std::uint64_t end = first + dest.size();
  if (end > reader_.buffered() && end > kFillBytes) {
    place();
    if (base_ >= 0) return DescriptorBytes(reader_.fd(), kUnknownSize).read(base_ + offset, dest);
    if (end > runtime::DescriptorReader::kBufferBytes) return Status(Code::too_large);
  }
  if (end > reader_.buffered()) {
    Status status =
        reader_.fill(static_cast<std::size_t>(end), static_cast<std::size_t>(end + kFillBytes));
    if (!status.ok()) return status;
  }
  if (!dest.empty()) std::memcpy(dest.data(), reader_.data() + first, dest.size());
  return {};
}

FileLook look_of_file(int fd) { return look_of_source(DescriptorBytes(fd, kUnknownSize)); }

FileLook look_of_directory(const std::string& path) {
  for (const std::string_view entry : kZarrEntries) {
    struct stat st {};
    const std::string name = path + "/" + std::string(entry);
    if (::stat(name.c_str(), &st) == 0) return FileLook::zarr;
  }
  return FileLook::unknown;
}

}  // namespace topbin::fieldio
