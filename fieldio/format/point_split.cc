/*
 * Computes piece bounds and buffer places arithmetically from the run's two sizes.
 */
#include "fieldio/format/point_split.h"

#include <algorithm>

#include "fieldio/format/layout.h"

namespace topbin::fieldio {

PointSplit::PointSplit(std::int64_t values, std::int64_t piece_values) : values_(values) {
  const std::int64_t wanted = std::max<std::int64_t>(piece_values, 1);
  // Rounds up: 1001 wanted gives 1008, while 1000 stays.
  piece_values_ = (wanted + kPieceAlign - 1) / kPieceAlign * kPieceAlign;
  pieces_ = values > 0 ? (values + piece_values_ - 1) / piece_values_ : 0;
}

PointRange PointSplit::range(std::int64_t piece) const {
  const std::int64_t first = piece * piece_values_;
  // `piece` must lie in 0 to pieces() - 1; past that the count turns zero or negative.
  return {first, std::min(piece_values_, values_ - first)};
}

std::int64_t PointSplit::packed_slot(std::int64_t piece) const {
  // The halving is exact, since first is a multiple of 8.
  return kRangeHeaderWords + range(piece).first / 2;
}

std::int64_t PointSplit::data_words_needed() const { return kRangeHeaderWords + (values_ + 1) / 2; }

}  // namespace topbin::fieldio
