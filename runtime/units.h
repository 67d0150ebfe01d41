// The stream units that the suite's programs share by convention.
#pragma once

#include <cstdint>

namespace topbin::runtime {

inline constexpr std::int64_t kStderrUnit = 0;       // standard error, always
inline constexpr std::int64_t kInputFieldUnit = 1;   // the field file read
inline constexpr std::int64_t kOutputFieldUnit = 2;  // the field file written
inline constexpr std::int64_t kCardUnit = 5;         // the cards; standard input until bound
inline constexpr std::int64_t kListingUnit = 6;      // the listing; standard output until bound
// The card capture's units: the job's deck and the scratch file that
// becomes the deck.  The directory test reads its answer on the scratch
// unit, before any capture.
inline constexpr std::int64_t kCaptureDeckUnit = 97;
inline constexpr std::int64_t kCaptureScratchUnit = 98;

}  // namespace topbin::runtime
