// Where the bytes of a field file come from.  The function that frames and
// sizes a field (field_frame.h) decides from bytes alone; a file read by
// position, a whole file held in memory, the read-ahead of a sequential
// reader (a pipe as well as a file) or a remote object each provide them
// through this one small interface, and none of them frames on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace topbin::fieldio {

// The size of a source that cannot tell how long it is (a pipe).
inline constexpr std::int64_t kUnknownSize = -1;

// Bytes by position.  An implementation serves every offset from 0 up to its
// size, never writes outside the caller's span, keeps no pointer to it and
// reports failures as outcomes; it may be read by several threads at once
// when it says so.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The total size in bytes, or kUnknownSize.
  virtual std::int64_t size() const = 0;

  // Fills all of `dest` with the bytes from `offset` (0 or more):
  // - ok when dest is full;
  // - Code::end when the source ends first (dest may hold part);
  // - Code::too_large when the bytes lie beyond what the source can give
  //   without consuming them (a pipe's read-ahead): nothing is known of them,
  //   and the caller decides nothing from them;
  // - Code::read_failed with errno in error().
  [[nodiscard]] virtual runtime::Status read(std::int64_t offset,
                                             std::span<unsigned char> dest) const = 0;
};

// The bytes of an array of words, for a read that fills them.
template <typename Word>
std::span<unsigned char> bytes_of_words(std::span<Word> words) {
  static_assert(sizeof(Word) == 8, "words are 64 bits");
  return {reinterpret_cast<unsigned char*>(words.data()), words.size() * sizeof(Word)};
}

// The bytes of a whole file held in memory, which must outlive the source.
class MemoryBytes final : public ByteSource {
 public:
  explicit MemoryBytes(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const override;

 private:
  std::span<const unsigned char> bytes_;
};

}  // namespace topbin::fieldio
