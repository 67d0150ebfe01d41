/*
 * Checks the transfer of reals to and from 64-bit record words against fixed bit patterns, and the
 * clearing of negative zeros in an array of reals. Spare elements after the data reveal writes
 * that go too far. Where the sign of a zero or a NaN matters, the tests compare bits or use
 * signbit, because == holds -0.0 equal to 0.0 and a NaN unequal to itself.
 */
#include "packing/ieee.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "runtime/coding.h"
#include "testing/file_image.h"

namespace topbin::packing {
namespace {

using testing::hex;
using testing::kJunk;
const std::int64_t kNegativeZeroWord = hex(0x8000000000000000);

// Values and their record words, written out by hand.
struct WordCase {
  double value;
  std::int64_t word;
};
// Index 1 must stay the -0.0 row, as StoreReals looks at lcm[1]. The last row differs from the
// negative-zero pattern only in its lowest bit and must not be zeroed. As an example, -2.5 is
// -1.25 * 2^1: sign and exponent give C00, the fraction 0.25 gives the 4.
const WordCase kWords[] = {
    {1.0, hex(0x3FF0000000000000)},
    {-0.0, 0},
    {-2.5, hex(0xC004000000000000)},
    {0.0, 0},
    {1.E38, hex(0x47D2CED32A16A1B1)},
    {std::numeric_limits<double>::infinity(), hex(0x7FF0000000000000)},
    {-std::numeric_limits<double>::infinity(), hex(0xFFF0000000000000)},
    {std::numeric_limits<double>::denorm_min(), 1},
    {-std::numeric_limits<double>::denorm_min(), hex(0x8000000000000001)},
};

TEST(StoreReals, WritesTheBinary64WordsWithZeroForNegativeZero) {
  std::vector<double> lcm;
  for (const WordCase& c : kWords) lcm.push_back(c.value);
  // One word more than there are values: store_reals must stop at the value count, not at the end
  // of the words.
  std::vector<std::int64_t> record(lcm.size() + 1, kJunk);
  ASSERT_TRUE(store_reals(lcm, record).ok());
  for (std::size_t i = 0; i < lcm.size(); ++i) EXPECT_EQ(record[i], kWords[i].word) << i;
  EXPECT_EQ(record.back(), kJunk);
  EXPECT_TRUE(std::signbit(lcm[1]));  // the field keeps its own -0.0
}

TEST(Encodr2, WritesOneWordWithZeroForNegativeZero) {
  for (const WordCase& c : kWords) {
    std::int64_t word = kJunk;
    encodr2(word, c.value);
    EXPECT_EQ(word, c.word) << c.value;
  }
}

TEST(LoadReals, ReadsWordsAndRewritesNegativeZeroInTheRecord) {
  // The negative zero makes load_reals run its second, correcting pass over all four words, so the
  // other three must survive that as well.
  std::vector<std::int64_t> record = {hex(0x3FF0000000000000), kNegativeZeroWord,
                                      hex(0xC004000000000000), hex(0x7FF8000000000001)};
  // Only the first four are passed on; the fifth must keep its 7.0.
  std::vector<double> lcm(5, 7.0);
  ASSERT_TRUE(load_reals(record, std::span<double>(lcm).first(4)).ok());
  EXPECT_EQ(lcm[0], 1.0);
  EXPECT_EQ(lcm[1], 0.0);
  EXPECT_FALSE(std::signbit(lcm[1]));
  EXPECT_EQ(lcm[2], -2.5);
  EXPECT_EQ(coding::bits_of(lcm[3]), hex(0x7FF8000000000001));  // NaN payload kept
  EXPECT_EQ(lcm[4], 7.0);
  EXPECT_EQ(record[1], 0);  // rewritten in place
  EXPECT_EQ(record[0], hex(0x3FF0000000000000));
}

TEST(Decodr2, NegativeZeroWordGivesPositiveZeroAndIsCleared) {
  std::int64_t word = kNegativeZeroWord;
  double x = 5.0;
  decodr2(word, x);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(coding::bits_of(x), 0);

  // The sign bit is set here too, but along with others, so the word must stay as it is.
  word = hex(0xFFF0000000000000);
  decodr2(word, x);
  EXPECT_EQ(x, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(word, hex(0xFFF0000000000000));
}

TEST(StoreReals, FewerWordsThanValuesAreRefusedWithNothingChanged) {
  std::vector<std::int64_t> record = {kNegativeZeroWord, kJunk};
  // Two words for three values, with a negative zero on both sides: any work done before the size
  // check would show as a changed pattern.
  std::vector<double> lcm = {3.0, -0.0, 4.0};
  EXPECT_TRUE(store_reals(lcm, record).is(runtime::Code::misfit));
  EXPECT_TRUE(load_reals(record, lcm).is(runtime::Code::misfit));
  EXPECT_EQ(record, (std::vector<std::int64_t>{kNegativeZeroWord, kJunk}));
  EXPECT_EQ(coding::bits_of(lcm[1]), kNegativeZeroWord);
  // No value: nothing to do, whatever the words.
  EXPECT_TRUE(load_reals(record, {}).ok());
  // load_reals goes by the number of values, so with none even a negative zero in the words stays.
  EXPECT_EQ(record[0], kNegativeZeroWord);
}

}  // namespace
// The search runs in blocks of 16 values and then one by one: a negative
// zero at every place of arrays shorter than, equal to and longer than a
// block, and across block ends, is found and turned into +0.0, and only it.
TEST(ClearNegativeZeros, FindsOneAtEveryPlaceAndChangesNothingElse) {
  for (const std::size_t n : {1u, 15u, 16u, 17u, 32u, 33u, 47u}) {
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<double> values(n);
      // Halves such as -3.5 and 0.5 are never zero, so the planted -0.0 is the only one; the first
      // four values also have the sign bit set.
      for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i) - 3.5;
      values[at] = -0.0;
      std::vector<double> expected = values;
      expected[at] = 0.0;
      clear_negative_zeros(values);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(coding::bits_of(values[i]), coding::bits_of(expected[i]))
            << "n " << n << " negative zero at " << at << ", value " << i;
      }
    }
  }
}

TEST(ClearNegativeZeros, LeavesValuesWithoutOneAsTheyAre) {
  std::vector<double> values(40, 1.0);
  values[39] = -1.0;
  // A positive zero and, at the end, a negative nonzero value: neither being zero nor having the
  // sign bit is enough to count as a negative zero.
  values[16] = 0.0;
  const std::vector<double> before = values;
  clear_negative_zeros(values);
  EXPECT_EQ(values, before);
  // The vector comparison above would also pass if this zero had changed sign.
  EXPECT_EQ(coding::bits_of(values[16]), 0);
}

}  // namespace topbin::packing
