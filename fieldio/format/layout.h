// The layout of a field file and the limits every program of the suite
// shares.  Every record is a 32-bit length marker, the payload, and the same
// marker again; no header, padding or end marker.  A field is a label record
// of 8 words followed by its data record.
#pragma once

#include <cmath>
#include <cstdint>

namespace topbin::fieldio {

inline constexpr std::int64_t kMarkerBytes = 4;
inline constexpr std::int64_t kWordBytes = 8;
// Words of a label record, before the data record in a caller's buffer.
inline constexpr std::int64_t kLabelWords = 8;
// A label record on disk: marker, 8 words, marker.
inline constexpr std::int64_t kLabelRecordBytes = 2 * kMarkerBytes + kLabelWords * kWordBytes;
// Largest payload a marker can state.
inline constexpr std::int64_t kMaxPayloadBytes = 0xFFFFFFFFll;

// Header words of a range-packed data record before its codes: xmin and
// xmax.  A range-packed "SPEC" record keeps its first value in one more.
inline constexpr std::int64_t kRangeHeaderWords = 2;
inline constexpr std::int64_t kMostRangeHeaderWords = kRangeHeaderWords + 1;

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
