// The pure bit-field transfer: what it refuses, and that it stores and takes
// exactly the words and codes of the layout at every width.
#include "packing/bit_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "packing/code_layout.h"

namespace topbin::packing {
namespace {

using runtime::Code;

// Prefilled so that an untouched word can be told from a written one, even from one written as 0.
constexpr std::int64_t kJunk = 0x5A5A5A5A5A5A5A5A;

TEST(BitFields, WidthsAndArraysOutsideTheLayoutAreRefusedWithNothingChanged) {
  struct Case {
    const char* what;
    std::int64_t nbits;
    std::size_t words;
    std::size_t codes;
    std::int64_t idim;
  } cases[] = {
      {"no bits", 0, 4, 4, 4},
      {"more than 32 bits", 33, 4, 4, 4},
      {"negative width", -4, 4, 4, 4},
      {"fewer codes than idim", 16, 4, 3, 4},
      {"fewer words than the codes fill", 32, 1, 4, 4},
  };
  // Each case breaks a single rule. Four 16-bit codes need only one word, so just the code array
  // is short there; four 32-bit codes need two words and get one.
  for (const Case& c : cases) {
    std::vector<std::int64_t> jpak(c.words, kJunk);
    std::vector<std::int64_t> codes(c.codes, kJunk);
    EXPECT_TRUE(store_bit_fields(jpak, codes, c.nbits, c.idim).is(Code::misfit)) << c.what;
    EXPECT_TRUE(take_bit_fields(jpak, codes, c.nbits, c.idim).is(Code::misfit)) << c.what;
    EXPECT_EQ(jpak, std::vector<std::int64_t>(c.words, kJunk)) << c.what;
    EXPECT_EQ(codes, std::vector<std::int64_t>(c.codes, kJunk)) << c.what;
  }
  // No code to move is no fault, whatever the arrays.
  std::vector<std::int64_t> none;
  // The width 16 is valid here, and a bad width would be refused even with no codes.
  EXPECT_TRUE(store_bit_fields(none, none, 16, 0).ok());
  EXPECT_TRUE(take_bit_fields(none, none, 16, -3).ok());
}

TEST(BitFields, EveryWidthStoresAndTakesTheSlotsOfTheLayout) {
  for (std::int64_t nbits = 1; nbits <= 32; ++nbits) {
    const std::int64_t per_word = codes_per_word(nbits);
    // Two full words plus one code, so both the full-word loop and the partial-word branch run: at
    // 16 bits, 9 codes fill words 0 and 1 and one slot of word 2.
    const std::int64_t n = 2 * per_word + 1;
    const std::uint64_t mask = (std::uint64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
    std::vector<std::int64_t> codes(static_cast<std::size_t>(n));
    // Grows past the narrow widths so that masking is tested too: at 2 bits, code 1 is 10 and must
    // be stored as 2.
    for (std::int64_t i = 0; i < n; ++i) codes[static_cast<std::size_t>(i)] = 7 * i + 3;
    // Junk in the target shows that unused bits and the empty slots of the last word are written
    // as 0.
    std::vector<std::int64_t> jpak(3, kJunk);
    ASSERT_TRUE(store_bit_fields(jpak, codes, nbits, n).ok()) << nbits;
    std::vector<std::uint64_t> expected(3, 0);
    const std::int64_t per_half = 32 / nbits;
    for (std::int64_t m = 0; m < n; ++m) {
      const std::int64_t half = (m % per_word) / per_half;
      const std::int64_t slot = m % per_half;
      // Worked out here without CodeLayout, so an error in its shift shows. At 13 bits a half
      // holds 2 codes and a word 4: code 5 is word 1, half 0, slot 1, shift 32; code 6 is half 1,
      // slot 0, shift 13.
      const std::int64_t shift = 32 * (1 - half) + (per_half - 1 - slot) * nbits;
      expected[static_cast<std::size_t>(m / per_word)] |=
          (static_cast<std::uint64_t>(codes[static_cast<std::size_t>(m)]) & mask) << shift;
    }
    for (std::size_t w = 0; w < 3; ++w) {
      EXPECT_EQ(static_cast<std::uint64_t>(jpak[w]), expected[w]) << nbits << " word " << w;
    }
    // One element more than n, to catch a write past the last code.
    std::vector<std::int64_t> back(static_cast<std::size_t>(n) + 1, kJunk);
    ASSERT_TRUE(take_bit_fields(jpak, back, nbits, n).ok()) << nbits;
    for (std::int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(back[static_cast<std::size_t>(i)],
                static_cast<std::int64_t>(static_cast<std::uint64_t>(7 * i + 3) & mask))
          << nbits << " code " << i;
    }
    EXPECT_EQ(back.back(), kJunk) << "codes past idim are not touched";
  }
}

}  // namespace
}  // namespace topbin::packing
