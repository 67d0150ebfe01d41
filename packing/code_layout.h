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

// Codes of `nbits` bits (1 to 32) that one word holds: as many as fit in each
// 32-bit half, twice (3 bits give 20, 13 give 4).
constexpr std::int64_t codes_per_word(std::int64_t nbits) { return 2 * (32 / nbits); }

template <int NB>
struct CodeLayout {
  static_assert(NB >= 1 && NB <= 32, "codes are 1 to 32 bits wide");
  static constexpr int kPerHalf = 32 / NB;
  static constexpr int kPerWord = static_cast<int>(codes_per_word(NB));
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

// Number of packed words that hold `n` codes at `per_word` codes a word; none
// for n <= 0.
constexpr std::int64_t words_for_codes(std::int64_t n, std::int64_t per_word) {
  return n <= 0 ? 0 : n / per_word + (n % per_word != 0 ? 1 : 0);
}

// The words a label's record length counts for `n` codes: n / per_word
// rounded up for n >= 0, and q + (r + per_word - 1) / per_word (truncating
// divisions) for any n, so that a negative count gives a record shorter than
// its header.  Never overflows for per_word >= 1.
constexpr std::int64_t record_words_for_codes(std::int64_t n, std::int64_t per_word) {
  const std::int64_t q = n / per_word;
  const std::int64_t r = n % per_word;
  return q + (r + per_word - 1) / per_word;
}

}  // namespace topbin::packing
