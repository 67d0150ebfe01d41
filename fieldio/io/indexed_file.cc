#include "fieldio/io/indexed_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

runtime::Result<std::unique_ptr<IndexedFile>> IndexedFile::adopt(int fd) {
  const runtime::Result<FileIdentity> id = identity_of(fd);
  if (!id.ok()) return id.status();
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
