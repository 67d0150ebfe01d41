// The run's split of the points of every field into pieces for two threads.
//
// The pieces are one split of the points for the whole run, whatever the
// density of each field: every piece starts on a multiple of kPieceAlign
// values, which falls between packed words at every density that is split,
// so no packed word is shared by two pieces, and a piece's packed words go
// to a place in the record buffer that is the piece's own for the whole run.
// Two pieces of two different fields therefore never touch the same word of
// the value arrays or of the record buffer.
#pragma once

#include <cstdint>

namespace topbin::fieldio {

// Fields with fewer values are not worth two threads.
inline constexpr std::int64_t kSplitMinValues = 4096;

// Pieces start on multiples of this many values: a whole number of packed
// words at densities 2 to 4 (2, 2 and 4 values a word) and of 64-byte cache
// lines of the value arrays.
inline constexpr std::int64_t kPieceAlign = 8;

// The values of a piece: [first, first + count).
struct PointRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// The run's split of the `values` points of every field into pieces of
// about `piece_values` (rounded up to kPieceAlign), the last one shorter.
class PointSplit {
 public:
  PointSplit() = default;
  PointSplit(std::int64_t values, std::int64_t piece_values);

  std::int64_t values() const { return values_; }
  std::int64_t pieces() const { return pieces_; }
  PointRange range(std::int64_t piece) const;
  // The data words (counted from the first word behind the label) where
  // piece `piece` of a packed field is read: after the two header words, at
  // the place of its first value at density 2, the densest layout split,
  // so that the pieces' places never overlap at any density.
  std::int64_t packed_slot(std::int64_t piece) const;
  // Data words the places of all pieces need.
  std::int64_t data_words_needed() const;

 private:
  std::int64_t values_ = 0;
  std::int64_t piece_values_ = kPieceAlign;
  std::int64_t pieces_ = 0;
};

}  // namespace topbin::fieldio
