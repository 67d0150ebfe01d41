// Buffered reading of one file descriptor, and whole writes to one.  Nothing
// here stops the run: every call returns a Status, and a failure carries the
// system's errno value for the caller to report.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/status.h"

namespace topbin::runtime {

// The reads below return Code::ok when everything asked for was read (or
// skipped), Code::end when the file ended first, and Code::read_failed with
// errno in error() when the system refused a read.

// Sequential reading with a read-ahead buffer of kBufferBytes, allocated at
// the first read.  Large transfers go straight into the caller's memory with
// one vectored read that also refills the read-ahead, so that a record costs
// about one system call and its data are copied once.  The descriptor is not
// owned.
class DescriptorReader {
 public:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  DescriptorReader() = default;
  // `seekable`: a regular file or block device, whose surplus can be passed
  // over with lseek instead of read.
  DescriptorReader(int fd, bool seekable) { attach(fd, seekable); }

  // Starts reading `fd` at its current offset; forgets any read-ahead.
  void attach(int fd, bool seekable);
  int fd() const { return fd_; }

  // Bytes read ahead and not yet consumed, and where they start.
  std::size_t buffered() const { return len_ - pos_; }
  const unsigned char* data() const { return buf_.get() + pos_; }
  void consume(std::size_t n) { pos_ += n; }
  // Forgets the read-ahead (after the caller moved the file offset).
  void drop() {
    pos_ = len_ = 0;
    fd_offset_ = -1;
  }

  // The file offset of the next byte the reader gives: the descriptor's
  // offset less the read-ahead.  read_failed with errno when the descriptor's
  // offset cannot be found (a pipe).  The descriptor's offset is asked once
  // and then followed through the reader's own reads and moves, so that a
  // caller may ask for every record.
  [[nodiscard]] Result<std::int64_t> offset() const;

  // True when the descriptor is a regular file (asked of the system once).
  [[nodiscard]] bool regular_file() const;

  // Forgets the read-ahead and moves the descriptor to `offset`, where the
  // next read starts.  read_failed with errno when the system refuses.
  [[nodiscard]] Status seek(std::int64_t offset);

  // Makes at least `n` bytes available in the buffer when the file holds
  // them, reading no further than max(n, most) bytes into it (at most
  // kBufferBytes; n must not exceed that).  ok when n bytes are there; end
  // when the file ends first (what it held stays buffered).
  [[nodiscard]] Status fill(std::size_t n, std::size_t most = kBufferBytes);

  // Copies the next `size` bytes into `dest`.  end when the file ends first:
  // what was read is consumed and part of dest may be written.
  [[nodiscard]] Status take(unsigned char* dest, std::size_t size);

  // Passes over the next `size` bytes (lseek on a seekable file, which is
  // then checked against the file's size).  end when the file ends first.
  [[nodiscard]] Status skip(std::uint64_t size);

 private:
  void ensure_buffer();
  // Follows the descriptor's offset over `got` bytes read.
  void advanced(std::int64_t got);

  int fd_ = -1;
  bool seekable_ = false;
  std::unique_ptr<unsigned char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  // The descriptor's offset as the reader left it; -1 when not yet known.
  mutable std::int64_t fd_offset_ = -1;
  // Whether the descriptor is a regular file: -1 not yet known, 0 or 1.
  mutable signed char regular_ = -1;
};

// Reads bytes at `offset` of `fd` into dest[0 .. size) without moving the
// descriptor's offset (so that several threads can read one file), retrying
// short reads and EINTR, until `size` bytes are in or the file ends.  The
// number of bytes read (less than `size` when the file ended first), or
// read_failed with errno when the system refused a read.
[[nodiscard]] Result<std::size_t> read_at(int fd, void* dest, std::size_t size,
                                          std::int64_t offset);

// Writes all of data[0 .. size) to `fd`, retrying short writes and EINTR:
// the one write loop of the programs.  write_failed with errno on failure
// (EIO for a write that made no progress); its reason is short and fixed, so
// that a failure touches no heap either.  `written`, when given, is advanced
// after every write by the bytes it took, so that a signal handler can tell
// how far the write got.  Async-signal-safe and free of the heap.
[[nodiscard]] Status write_all(int fd, const void* data, std::size_t size,
                               std::atomic<std::size_t>* written = nullptr) noexcept;

// As write_all for the `count` pieces of `iov`, which it consumes; the reason
// of a failure names the system's error.
[[nodiscard]] Status writev_all(int fd, iovec* iov, int count);

// Where a file written through `fd` could be cut back to: its offset when it
// is a regular file; kNotCuttable for a pipe or a device, which cannot be cut
// back.  read_failed with errno when the system cannot say.
inline constexpr std::int64_t kNotCuttable = -1;
[[nodiscard]] Result<std::int64_t> cuttable_offset(int fd);

// Makes the regular file of `fd` end at `offset` and positions `fd` there,
// dropping whatever was written after it.  write_failed with errno when the
// cut fails.  An offset below 0 (kNotCuttable) does nothing.
[[nodiscard]] Status cut_back_to(int fd, std::int64_t offset);

}  // namespace topbin::runtime
