// A regular field file kept open for reads by position, by any number of
// threads, until it is closed.  It owns its descriptor: reads share a lock
// that close() takes alone, so close() waits for the reads in flight and a
// read after it meets Code::closed, never a descriptor number that another
// file was given since.  Every read first checks that the file still has
// the size and modification time it had when it was opened: a file
// rewritten in place is Code::changed, never read with an index made of the
// old one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "fieldio/io/field_place.h"
#include "fieldio/io/file_bytes.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// What makes a file the same file: a file opened again by its name is read
// with an index made earlier only when all four agree.
struct FileIdentity {
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the open file `fd`; Code::read_failed with errno when the
// system cannot say.
runtime::Result<FileIdentity> identity_of(int fd);

class IndexedFile {
 public:
  // Takes the regular file `fd` over: it is closed by close() or with the
  // object.  Code::read_failed (errno) when it cannot be examined; `fd` then
  // stays the caller's.
  static runtime::Result<std::unique_ptr<IndexedFile>> adopt(int fd);
  ~IndexedFile();
  IndexedFile(const IndexedFile&) = delete;
  IndexedFile& operator=(const IndexedFile&) = delete;

  const FileIdentity& identity() const { return identity_; }

  // Calls read(bytes) with the file's bytes, under the shared lock, and
  // returns what it returns; Code::closed after close(), Code::changed when
  // the file's size or modification time moved, Code::read_failed when the
  // file cannot be examined.
  template <class Read>
  runtime::Status read(Read&& read) {
    const std::shared_lock<std::shared_mutex> reading(mutex_);
    if (runtime::Status s = usable(); !s.ok()) return s;
    return read(static_cast<const ByteSource&>(DescriptorBytes(fd_, identity_.size)));
  }

  // Closes the descriptor once the reads in flight are done; later reads
  // meet Code::closed.
  void close();

 private:
  IndexedFile(int fd, const FileIdentity& identity) : fd_(fd), identity_(identity) {}
  runtime::Status usable() const;

  int fd_;
  FileIdentity identity_;
  std::shared_mutex mutex_;
};

}  // namespace topbin::fieldio
