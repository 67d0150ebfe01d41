// Basic word types shared by every subsystem.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

static_assert(std::endian::native == std::endian::little,
              "field files are written in the machine's little-endian order");
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559,
              "reals must be IEEE 754 binary64");
static_assert(sizeof(std::int64_t) == 8, "integers must be 64-bit words");

namespace topbin {

// A 64-bit logical word: true is all ones (-1), false is 0; the low bit
// carries the truth value.
using Flag = std::int64_t;
inline constexpr Flag kTrue = -1;
inline constexpr Flag kFalse = 0;
constexpr bool truth(Flag f) { return (f & 1) != 0; }
constexpr Flag flag(bool b) { return b ? kTrue : kFalse; }

}  // namespace topbin
