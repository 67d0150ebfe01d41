// Placement of integer codes in packed 64-bit words.
//
// A code of NB bits never crosses the middle of a word: each 32-bit half
// holds 32 / NB codes, right-aligned, first code highest, and half 0 (bits 63
// to 32) fills before half 1.  With the width a template parameter every
// shift below is a constant, so the per-word loops unroll completely and the
// compiler can vectorise across words; no code needs a division.
#pragma once

#include <cstdint>

namespace topbin::packing {

template <int NB>
struct CodeLayout {
  static_assert(NB >= 1 && NB <= 32, "codes are 1 to 32 bits wide");
  static constexpr int kPerHalf = 32 / NB;
  static constexpr int kPerWord = 2 * kPerHalf;
  // At 32 bits only 31 carry the code: the top bit of each field stays 0.
  static constexpr std::uint64_t kMask = (std::uint64_t{1} << (NB < 31 ? NB : 31)) - 1;
  // Lowest bit of slot `s` (0 .. kPerWord-1) of a word.
  static constexpr int shift(int s) {
    const int half = s / kPerHalf;
    const int slot = s % kPerHalf;
    return 32 * (1 - half) + (kPerHalf - 1 - slot) * NB;
  }
};

// Calls f.template operator()<NB>() with NB equal to the run-time width
// `nbits`; does nothing when `nbits` lies outside [kLow, 32].
template <int kLow, typename F>
void with_code_width(std::int64_t nbits, F&& f);

namespace detail {
template <int NB, typename F>
void dispatch_width(std::int64_t nbits, F& f) {
  if constexpr (NB <= 32) {
    if (nbits == NB) {
      f.template operator()<NB>();
      return;
    }
    dispatch_width<NB + 1>(nbits, f);
  }
}
}  // namespace detail

template <int kLow, typename F>
void with_code_width(std::int64_t nbits, F&& f) {
  detail::dispatch_width<kLow>(nbits, f);
}

// Number of packed words that hold `n` codes at `per_word` codes a word.
constexpr std::int64_t words_for_codes(std::int64_t n, std::int64_t per_word) {
  return n <= 0 ? 0 : n / per_word + (n % per_word != 0 ? 1 : 0);
}

}  // namespace topbin::packing
