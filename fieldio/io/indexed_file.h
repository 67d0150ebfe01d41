// A regular field file kept open for reads by position, by any number of
// threads, until it is closed.  It owns its descriptor: reads share a lock
// that close() takes alone, so close() waits for the reads in flight and a
// read after it meets Code::closed, never a descriptor number that another
// file was given since.  The file's size and modification time are looked at
// before a read, after every positioned read and once more when the read is
// over: a file rewritten in place is Code::changed, never read with an index
// made of the old one nor mixed with it.  The kernel moves the modification
// time before a write's bytes land, so a read that met new bytes is followed
// by a look that sees the new time.  What cannot be seen is a rewrite of the
// same size whose modification time is put back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>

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
  // the file's size or modification time moved before, during (a positioned
  // read of `bytes` then fails with it) or by the end of the call,
  // Code::read_failed when the file cannot be examined.
  template <class Read>
  runtime::Status read(Read&& read) {
    const std::shared_lock<std::shared_mutex> reading(mutex_);
    if (runtime::Status s = usable(); !s.ok()) return s;
    runtime::Status s = read(static_cast<const ByteSource&>(WatchedBytes(*this)));
    // Whatever the call made of the bytes (an end met early included), a
    // file that moved meanwhile gives Code::changed.
    if (runtime::Status after = usable(); !after.ok()) return after;
    return s;
  }

  // Closes the descriptor once the reads in flight are done; later reads
  // meet Code::closed.
  void close();

 private:
  // The file read by position, each read followed by a look at its
  // identity.
  class WatchedBytes final : public ByteSource {
   public:
    explicit WatchedBytes(const IndexedFile& file) : file_(file) {}
    std::int64_t size() const override { return file_.identity_.size; }
    runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const override;

   private:
    const IndexedFile& file_;
  };

  IndexedFile(int fd, const FileIdentity& identity) : fd_(fd), identity_(identity) {}
  runtime::Status usable() const;

  int fd_;
  FileIdentity identity_;
  std::shared_mutex mutex_;
};

}  // namespace topbin::fieldio
