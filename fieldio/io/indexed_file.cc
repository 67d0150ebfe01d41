#include "fieldio/io/indexed_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

runtime::Result<FileIdentity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    return Status(Code::read_failed, 0, err, std::strerror(err));
  }
  FileIdentity id;
  id.device = static_cast<std::int64_t>(st.st_dev);
  id.inode = static_cast<std::int64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  // A time past what 64 bits of nanoseconds hold (a file dated by hand in
  // the year 3000, say) saturates: it is still compared as it is.
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(st.st_mtim.tv_sec), 1000000000, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(st.st_mtim.tv_nsec), &ns)) {
    ns = st.st_mtim.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
  }
  id.mtime_ns = ns;
  return id;
}

namespace {

constexpr std::int64_t kSecondNs = 1000000000;

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kSecondNs + ts.tv_nsec;
}

// How long after a write another write may still leave the modification
// time as it was: file systems stamp a write with a coarse clock (a tick of
// a few milliseconds), and some with whole seconds, which a time without
// nanoseconds suggests.
std::int64_t stamp_granularity_ns(std::int64_t mtime_ns) {
  return mtime_ns % kSecondNs == 0 ? kSecondNs : 20 * 1000000;
}

}  // namespace

runtime::Result<std::unique_ptr<IndexedFile>> IndexedFile::adopt(int fd) {
  runtime::Result<FileIdentity> id = identity_of(fd);
  if (!id.ok()) return id.status();
  // A file written within the granularity of its time stamps may be
  // written again with the same stamp, and one caught in the middle of a
  // rewrite holds pieces of two contents that no stamp tells apart if the
  // rest of the rewrite lands after the index is made.  Such a file is
  // looked at again once it has been left alone for that long (for about a
  // second at most), so that the identity is taken of a file at rest and
  // any later write moves its stamp.  A stamp far from the clock (another
  // machine's, a file dated by hand) is taken as it is.
  const std::int64_t give_up = now_ns() + kSecondNs;
  for (;;) {
    const std::int64_t gran = stamp_granularity_ns(id->mtime_ns);
    const std::int64_t now = now_ns();
    std::int64_t since = 0;
    if (__builtin_sub_overflow(now, id->mtime_ns, &since) || since <= -gran || since >= gran ||
        now >= give_up) {
      break;
    }
    const std::int64_t wait = std::min(gran - since, give_up - now);
    timespec ts{static_cast<time_t>(wait / kSecondNs), static_cast<long>(wait % kSecondNs)};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    id = identity_of(fd);
    if (!id.ok()) return id.status();
  }
  return std::unique_ptr<IndexedFile>(new IndexedFile(fd, id.value()));
}

IndexedFile::~IndexedFile() {
  if (fd_ >= 0) ::close(fd_);
}

void IndexedFile::close() {
  const std::unique_lock<std::shared_mutex> alone(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status IndexedFile::WatchedBytes::read(std::int64_t offset, std::span<unsigned char> dest) const {
  const Status s = DescriptorBytes(file_.fd_, file_.identity_.size).read(offset, dest);
  if (Status after = file_.usable(); !after.ok()) return after;
  return s;
}

Status IndexedFile::usable() const {
  if (fd_ < 0) return Status(Code::closed, 0, 0, "the file was closed");
  const runtime::Result<FileIdentity> now = identity_of(fd_);
  if (!now.ok()) return now.status();
  // The same descriptor, so the same device and inode: a rewrite in place
  // shows in the size or the modification time.
  if (now->size != identity_.size || now->mtime_ns != identity_.mtime_ns) {
    return Status(Code::changed, 0, 0, "the file changed since it was opened");
  }
  return {};
}

}  // namespace topbin::fieldio
