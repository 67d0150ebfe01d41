// Word-count arithmetic of packed data records.
#pragma once

#include <algorithm>
#include <cstdint>

namespace topbin::fieldio {

// Bits per packed value at density `npack` (its magnitude, 0 to 32).
constexpr std::int64_t bits_per_value(std::int64_t npack) {
  return 64 / std::max<std::int64_t>(npack, 1);
}

// Packed values per 64-bit word at density `npack`: a value never straddles
// the two 32-bit halves of a word, so the count follows from the bit width
// (3 gives 2, 13 gives 16).  Densities 0 and 1 give 1.
constexpr std::int64_t values_per_word(std::int64_t npack) {
  const std::int64_t per_half = 32 / bits_per_value(npack);
  return std::max<std::int64_t>(2 * per_half, 1);
}

// Words needed for `x` values at `npack64` values per word: x / n rounded up
// for x >= 0, and q + (r + n - 1) / n (truncating divisions) for any x.
// Never overflows for n >= 1.
constexpr std::int64_t packed_words(std::int64_t x, std::int64_t npack64) {
  const std::int64_t q = x / npack64;
  const std::int64_t r = x % npack64;
  return q + (r + npack64 - 1) / npack64;
}

}  // namespace topbin::fieldio
