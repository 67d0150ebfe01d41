// The byte sources over a descriptor: a file read by position, small reads
// of another source through windows, and the read-ahead of a sequential
// reader (a pipe as well as a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fieldio/format/byte_source.h"
#include "fieldio/format/file_look.h"
#include "runtime/status.h"

namespace topbin::runtime {
class DescriptorReader;
}

namespace topbin::fieldio {

// A descriptor read with pread: the descriptor's offset never moves, so that
// several threads may read one file.  `size` is the file's size as it was
// measured (kUnknownSize when it was not).  The descriptor is not owned.
class DescriptorBytes final : public ByteSource {
 public:
  DescriptorBytes(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  std::int64_t size() const override { return size_; }
  runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const override;

 private:
  int fd_;
  std::int64_t size_;
};

// Small reads of another source through two windows of kWindowBytes, so
// that framing a field by position (its label record, the data record's
// leading marker and a packed record's header words) costs one read of the
// source, and its trailing marker with the next label record another; the
// window before the last is kept, so that a look back at the header words
// after the trailing marker costs nothing.  Larger reads pass through.  Not
// for several threads.
class WindowedBytes final : public ByteSource {
 public:
  static constexpr std::int64_t kWindowBytes = 96;

  explicit WindowedBytes(const ByteSource& source) : source_(source) {}
  std::int64_t size() const override { return source_.size(); }
  runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const override;

 private:
  struct Window {
    unsigned char bytes[kWindowBytes] = {};
    std::int64_t start = 0;
    std::int64_t held = 0;
  };
  const ByteSource& source_;
  mutable Window windows_[2];
  // The window filled last.
  mutable int last_ = 0;
};

// The bytes ahead of a sequential reader, offset 0 being the next byte it
// gives; nothing is consumed.  Bytes already read ahead are served from its
// buffer, and a short look beyond them fills it, as the reading that follows
// would.  A regular file is read by position further on (a look at a far
// trailing marker neither fills nor moves the read-ahead, and costs that one
// read) and measured only when size() is asked; a pipe has kUnknownSize and gives what the
// read-ahead can hold (runtime::DescriptorReader::kBufferBytes from the
// reader's position), too_large beyond.  Not for several threads; the reader
// must not be used while the source is.
class ReadAheadBytes final : public ByteSource {
 public:
  explicit ReadAheadBytes(runtime::DescriptorReader& reader) : reader_(reader) {}
  std::int64_t size() const override;
  runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const override;

 private:
  // Finds out once whether the descriptor is a regular file, and where the
  // reader's position lies in it.
  void place() const;

  runtime::DescriptorReader& reader_;
  mutable bool placed_ = false;
  mutable bool sized_ = false;
  mutable std::int64_t size_ = kUnknownSize;
  // For a regular file, the file offset of position 0; -1 otherwise.
  mutable std::int64_t base_ = -1;
};

// What the file open on `fd` looks like (look_of_source), through
// positioned reads, so that the descriptor's offset does not move; a file
// that cannot be read at its start (a pipe) is unknown.
[[nodiscard]] FileLook look_of_file(int fd);

// What the directory `path` looks like: zarr when it holds one of
// kZarrEntries, else unknown (also when it cannot be looked into).
[[nodiscard]] FileLook look_of_directory(const std::string& path);

}  // namespace topbin::fieldio
