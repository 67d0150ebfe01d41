// Framing of a field file: every record is a 32-bit length marker, the
// payload, and the same marker again; no header, padding or end marker.
#pragma once

#include <cstdint>

namespace topbin::fieldio::record_format {

inline constexpr std::int64_t kMarkerBytes = 4;
inline constexpr std::int64_t kWordBytes = 8;
inline constexpr std::int64_t kLabelWords = 8;
// A label record on disk: marker, 8 words, marker.
inline constexpr std::int64_t kLabelRecordBytes = 2 * kMarkerBytes + kLabelWords * kWordBytes;
// Largest payload a marker can state.
inline constexpr std::int64_t kMaxPayloadBytes = 0xFFFFFFFFll;

}  // namespace topbin::fieldio::record_format
