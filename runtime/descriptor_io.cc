/*
 * Reads a descriptor through a buffer window, and writes or truncates one with plain system calls.
 * The unread bytes are buf_[pos_, len_), and the descriptor stands just behind them, so the
 * reader's own position is the descriptor's offset less that window. take and skip use up the
 * window first and turn to the system for the rest. Reads and moves keep fd_offset_ in step with
 * the descriptor, or leave it at -1 for offset() to ask again. Code that moves the descriptor
 * itself must call drop() or seek() before reading on.
 */
#include "runtime/descriptor_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace topbin::runtime {
namespace {

Status read_failed(int err) { return Status(Code::read_failed, 0, err, std::strerror(err)); }
Status write_failed(int err) { return Status(Code::write_failed, 0, err, std::strerror(err)); }
Status ended() { return Status(Code::end); }

// Rests of a transfer at least this large are read straight into the
// caller's memory, together with a read-ahead of kReadAheadBytes.
constexpr std::size_t kDirectReadBytes = std::size_t{1} << 14;
constexpr std::size_t kReadAheadBytes = std::size_t{1} << 14;

}  // namespace

// The buffer is kept for the next descriptor; both cached answers go back to -1, since they belong
// to the old one.
void DescriptorReader::attach(int fd, bool seekable) {
  fd_ = fd;
  seekable_ = seekable;
  pos_ = len_ = 0;
  fd_offset_ = -1;
  regular_ = -1;
}

Result<std::int64_t> DescriptorReader::offset() const {
  if (fd_offset_ < 0) {
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) return read_failed(errno);
    fd_offset_ = static_cast<std::int64_t>(pos);
  }
  // A first take(8) from a long file can read 16392 bytes, 8 and a read-ahead of 16384. The
  // descriptor is then at 16392 with 16384 unread, which gives 8.
  return fd_offset_ - static_cast<std::int64_t>(len_ - pos_);
}

bool DescriptorReader::regular_file() const {
  if (regular_ < 0) {
    struct stat st {};
    // A failed call leaves regular_ at -1, so the next call asks again.
    if (::fstat(fd_, &st) != 0) return false;
    regular_ = S_ISREG(st.st_mode) ? 1 : 0;
  }
  return regular_ == 1;
}

Status DescriptorReader::seek(std::int64_t offset) {
  // The window is gone even when the move below fails.
  pos_ = len_ = 0;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    fd_offset_ = -1;
    return read_failed(errno);
  }
  fd_offset_ = offset;
  return {};
}

void DescriptorReader::advanced(std::int64_t got) {
  // An unknown offset stays -1; adding to it would make it look like a known one.
  if (fd_offset_ >= 0) fd_offset_ += got;
}

void DescriptorReader::ensure_buffer() {
  // Left unfilled: only the bytes read are ever looked at.
  if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(kBufferBytes);
}

Status DescriptorReader::fill(std::size_t n, std::size_t most) {
  if (len_ - pos_ >= n) return {};
  ensure_buffer();
  // Unread bytes move to the front so that n bytes fit, up to kBufferBytes. A pointer taken from
  // data() earlier no longer matches afterwards.
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  const std::size_t limit = std::min(kBufferBytes, std::max(n, most));
  while (len_ < n) {
    ssize_t got = ::read(fd_, buf_.get() + len_, limit - len_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_failed(errno);
    if (got == 0) return ended();
    advanced(got);
    len_ += static_cast<std::size_t>(got);
  }
  return {};
}

Status DescriptorReader::take(unsigned char* dest, std::size_t size) {
  const std::size_t buffered = std::min(size, len_ - pos_);
  if (buffered > 0) std::memcpy(dest, buf_.get() + pos_, buffered);
  pos_ += buffered;
  std::size_t rest = size - buffered;
  if (rest == 0) return {};
  if (rest < kDirectReadBytes) {
    // Only a read-ahead beyond the rest: a large record that follows is
    // then read straight into its buffer rather than through this one.
    Status status = fill(rest, rest + kReadAheadBytes);
    if (!status.ok()) {
      // What fill gathered before it stopped counts as consumed, though it was not copied to dest.
      pos_ = len_;
      return status;
    }
    std::memcpy(dest + buffered, buf_.get() + pos_, rest);
    pos_ += rest;
    return {};
  }
  // The read-ahead is empty here: everything buffered has been taken.
  ensure_buffer();
  // readv puts the read-ahead at the start of buf_, so the window must begin at 0 again.
  pos_ = len_ = 0;
  unsigned char* to = dest + buffered;
  while (rest > 0) {
    iovec iov[2] = {{to, rest}, {buf_.get(), kReadAheadBytes}};
    ssize_t got = ::readv(fd_, iov, 2);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_failed(errno);
    if (got == 0) return ended();
    advanced(got);
    auto n = static_cast<std::size_t>(got);
    // With 20000 bytes to go, readv is offered 36384. If it returns 30000, dest is complete and
    // 10000 bytes form the new window; if it returns 5000, the loop goes on for the other 15000.
    if (n >= rest) {
      len_ = n - rest;
      rest = 0;
    } else {
      to += n;
      rest -= n;
    }
  }
  return {};
}

Status DescriptorReader::skip(std::uint64_t size) {
  // The minimum is taken in 64 bits, before narrowing to size_t.
  const auto buffered = static_cast<std::size_t>(std::min<std::uint64_t>(size, len_ - pos_));
  pos_ += buffered;
  std::uint64_t rest = size - buffered;
  if (rest == 0) return {};
  if (seekable_) {
    // A surplus that runs past the end of the file is a record cut short;
    // check it before moving rather than seeking beyond the end.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return read_failed(errno);
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) return read_failed(errno);
    // The window is used up, so the descriptor's own offset is the reader's position. In a file of
    // 100 bytes at offset 90, a rest of 20 exceeds the 10 left: the descriptor goes to the end and
    // the caller gets end.
    if (static_cast<std::uint64_t>(st.st_size - pos) < rest) {
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      fd_offset_ = end >= 0 ? static_cast<std::int64_t>(end) : -1;
      return ended();
    }
    const off_t moved = ::lseek(fd_, static_cast<off_t>(rest), SEEK_CUR);
    if (moved < 0) {
      fd_offset_ = -1;
      return read_failed(errno);
    }
    fd_offset_ = static_cast<std::int64_t>(moved);
    return {};
  }
  // The empty window lets the buffer serve as scratch space; pos_ and len_ stay equal, so the
  // skipped bytes are not offered as read-ahead.
  ensure_buffer();
  while (rest > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(rest, kBufferBytes));
    ssize_t got = ::read(fd_, buf_.get(), chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_failed(errno);
    if (got == 0) return ended();
    advanced(got);
    rest -= static_cast<std::uint64_t>(got);
  }
  return {};
}

Result<std::size_t> read_at(int fd, void* dest, std::size_t size, std::int64_t offset) {
  auto* to = static_cast<unsigned char*>(dest);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, to + done, size - done,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_failed(errno);
    // The end of the file is no failure here: the caller sees it as a count below size.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Status write_all(int fd, const void* data, std::size_t size,
                 std::atomic<std::size_t>* written) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // The reason fits the string's own storage: no heap, even in a signal
    // handler.
    if (n < 0) return Status(Code::write_failed, 0, errno, "write failed");
    // No progress without an error: an I/O error rather than a loop.
    if (n == 0) return Status(Code::write_failed, 0, EIO, "write failed");
    const auto done = static_cast<std::size_t>(n);
    p += done;
    size -= done;
    // Added after the write has returned, so the count does not run ahead of what the system took.
    if (written != nullptr) written->fetch_add(done, std::memory_order_relaxed);
  }
  return {};
}

Status writev_all(int fd, iovec* iov, int count) {
  int first = 0;
  while (first < count) {
    ssize_t n = ::writev(fd, iov + first, count - first);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return write_failed(errno);
    if (n == 0) return write_failed(EIO);
    auto done = static_cast<std::size_t>(n);
    // For pieces of 4, 100 and 4 bytes, a write of 54 finishes the first and leaves 50, so the
    // second then starts 50 bytes further on with 50 to go. The >= also passes over empty pieces.
    while (first < count && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (first < count) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  return {};
}

Result<std::int64_t> cuttable_offset(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_failed(errno);
  // Tested before lseek, which would fail on a pipe and turn a plain "not cuttable" into an error.
  if (!S_ISREG(st.st_mode)) return kNotCuttable;
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return read_failed(errno);
  return static_cast<std::int64_t>(pos);
}

Status cut_back_to(int fd, std::int64_t offset) {
  if (offset < 0) return {};
  const auto end = static_cast<off_t>(offset);
  // ftruncate leaves the descriptor's offset where it was; without the lseek, a later write could
  // start beyond the new end and leave a gap.
  if (::ftruncate(fd, end) != 0 || ::lseek(fd, end, SEEK_SET) < 0) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    return Status(Code::write_failed, 0, err,
                  std::string("cannot cut the file back: ") + std::strerror(err));
  }
  return {};
}

}  // namespace topbin::runtime
