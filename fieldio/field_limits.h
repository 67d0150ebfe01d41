// The limits every program of the suite shares: how many values a field may
// hold, the missing value and the band around it that counts as missing.
#pragma once

#include <cmath>
#include <cstdint>

#include "fieldio/record_format.h"

namespace topbin::fieldio {

// Words of a label record, before the data record in a caller's buffer.
inline constexpr std::int64_t kLabelWords = record_format::kLabelWords;
// Values a field may hold: the size of the programs' arrays and of the data
// area of their record buffers.
inline constexpr std::int64_t kMaxValues = 65341;
// A record buffer: a label and the largest data record.
inline constexpr std::int64_t kRecordBufferWords = kLabelWords + kMaxValues;
// The missing value, and the distance from it within which a value counts
// as missing: |x - kSpval| < kSpvalt.
inline constexpr double kSpval = 1.E38;
inline constexpr double kSpvalt = 1.E32;

// True for a value that counts as missing, |x - kSpval| < kSpvalt; false for
// a NaN.
inline bool is_missing(double x) { return std::fabs(x - kSpval) < kSpvalt; }

}  // namespace topbin::fieldio
