/*
 * Pins down the packed record bit by bit at densities 0 to 4, for grid, text and spectral kinds,
 * then checks the refusals, random fields and the range scans. A typical test builds a label with
 * buffer, packs with recpk2, compares the data words with literals and reads the record back with
 * decode_record. Where a buffer has one word more than its record, that word must still be kJunk
 * afterwards. The exact round-trip comparisons rely on recpk2 having replaced lcm with the values
 * a reader gets.
 */
#include "fieldio/suite/recpk2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fieldio/format/codec.h"
#include "fieldio/format/label_line.h"
#include "fieldio/suite/nc4to8.h"
#include "fieldio/suite/prtlab.h"
#include "fieldio/suite/record_buffer_test_support.h"
#include "runtime/coding.h"
#include "runtime/test_support.h"
#include "testing/file_image.h"
#include "testing/listing_lines.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using runtime::PrintedLines;
using runtime::Status;
using ::testing::ExitedWithCode;

using testing::hex;
using testing::kJunk;

// The text is spelled out here instead of being taken from kDensityCapWarning, so a change of
// wording fails the tests. The empty strings are the blank lines printed around it.
const std::vector<std::string> kWarning = {
    "", "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.",
    ""};
const std::vector<std::string> kAdvisory = {
    "", "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A",
    "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME",
    "                     DATA STORAGE SPACE).", ""};

// A buffer of `room` data words after the label, filled with junk.
constexpr auto buffer = &junk_record_buffer;

// Copies the n words that follow the eight label words; n must not reach past the end of ibuf.
// Asking for one word more than the record has brings kJunk into the comparison and shows that
// packing stopped in time.
std::vector<std::int64_t> data_of(const std::vector<std::int64_t>& ibuf, std::size_t n) {
  return {ibuf.begin() + 8, ibuf.begin() + 8 + static_cast<std::ptrdiff_t>(n)};
}

class Recpk2 : public ::testing::Test {
 protected:
  // The run's once-per-run messages: a fresh run for every test.
  PackerMessages messages_;
};

TEST_F(Recpk2, DensityFourPlacesFourCodesAWord) {
  // xmin 0, xmax 65535: xscal 1, so the codes are the values.
  std::vector<double> lcm = {0.0, 1.0, 2.0, 3.0, 65535.0};
  auto ibuf = buffer("GRID", 5, 1, 0, 4, 5);
  recpk2(ibuf, 5, lcm, messages_);
  // After xmin and xmax, the 16-bit codes fill each word from its high end: 0, 1, 2, 3 make
  // 0x0000000100020003. The fifth code, 65535, takes the top of the next word and the three unused
  // places are zero. That is 2 + 2 words, so the fifth word stays junk.
  EXPECT_EQ(data_of(ibuf, 5),
            (std::vector<std::int64_t>{0, hex(0x40EFFFE000000000), hex(0x0000000100020003),
                                       hex(0xFFFF000000000000), kJunk}));
  EXPECT_EQ(ibuf[7], 4);
  // The decoded values written back into lcm equal the input here because one code step is exactly
  // 1.
  EXPECT_EQ(lcm, (std::vector<double>{0.0, 1.0, 2.0, 3.0, 65535.0}));
}

TEST_F(Recpk2, DensityThreePlacesTwentyOneBitCodesInEachHalf) {
  PrintedLines printed;
  printed.capture();
  std::vector<double> lcm = {0.0, 2097151.0, 5.0};
  auto ibuf = buffer("GRID", 3, 1, 0, 3, 4);
  recpk2(ibuf, 4, lcm, messages_);
  printed.release();
  // 2097151 is 2^21 - 1, the largest 21-bit code, so the scale is 1 and codes equal values. Each
  // code sits at the low end of its 32-bit half, which is why a word holds two codes, as at
  // density 2: 0 and 0x1FFFFF share the third word, and 5 takes the high half of the fourth.
  EXPECT_EQ(data_of(ibuf, 4),
            (std::vector<std::int64_t>{0, hex(0x413FFFFF00000000), hex(0x00000000001FFFFF),
                                       hex(0x0000000500000000)}));
  EXPECT_EQ(printed.lines(), kAdvisory);
}

TEST_F(Recpk2, DensityMessagesArePrintedOncePerRun) {
  struct Step {
    std::int64_t npack;
    std::int64_t written;  // label word 8 as written
    std::vector<std::string> printed;
  };
  // The steps run in order on one messages_, so their order matters: 7 prints the warning, and the
  // later 7, -7 and 9 are capped in silence. The written column also shows the sign rule: -7, -3
  // and -2 are range packed and come out positive, while -1 is not and keeps its sign.
  const Step steps[] = {
      {7, 4, kWarning}, {7, 4, {}},  {-7, 4, {}},  {9, 4, {}}, {3, 3, kAdvisory},
      {-3, 3, {}},      {-2, 2, {}}, {-1, -1, {}}, {2, 2, {}}, {4, 4, {}},
  };
  PrintedLines printed;
  for (const Step& s : steps) {
    std::vector<double> lcm = {1.0, -2.0, 3.5, 0.25};
    auto ibuf = buffer("GRID", 2, 2, 0, s.npack, 6);
    printed.capture();
    recpk2(ibuf, 6, lcm, messages_);
    printed.release();
    EXPECT_EQ(ibuf[7], s.written) << s.npack;
    EXPECT_EQ(printed.lines(), s.printed) << s.npack;
  }
}

TEST_F(Recpk2, DensityMinusTwoPacksThirtyTwoBitCodes) {
  std::vector<double> lcm = {10.0, 20.0, 10.0};
  auto ibuf = buffer("GRID", 3, 1, 0, -2, 4);
  recpk2(ibuf, 4, lcm, messages_);
  EXPECT_EQ(ibuf[7], 2);
  // The codes run from 0 for xmin to 2^31 - 1 for xmax, so the top bit of each half stays clear.
  // 10, 20, 10 give the codes 0, 0x7FFFFFFF, 0, and the last half-word is zero padding.
  EXPECT_EQ(data_of(ibuf, 4),
            (std::vector<std::int64_t>{hex(0x4024000000000000), hex(0x4034000000000000),
                                       hex(0x000000007FFFFFFF), 0}));
}

TEST_F(Recpk2, DensityOneStoresValuesAndReadsNegativeZeroAsZero) {
  std::vector<double> lcm = {1.0, -0.0, -2.5};
  auto ibuf = buffer("GRID", 3, 1, 0, -1, 4);
  recpk2(ibuf, 3, lcm, messages_);
  EXPECT_EQ(ibuf[7], -1);
  // The sign bit of -0.0 is dropped on the way into the record, so the second word is 0. Only
  // three words are written at density 1, as there is no xmin and xmax header.
  EXPECT_EQ(data_of(ibuf, 4), (std::vector<std::int64_t>{hex(0x3FF0000000000000), 0,
                                                         hex(0xC004000000000000), kJunk}));
  EXPECT_TRUE(std::signbit(lcm[1]));  // the field itself is not changed

  ibuf[9] = hex(0x8000000000000000);  // a negative zero written by someone else
  std::vector<double> back(3, 9.0);
  ASSERT_TRUE(decode_record(ibuf, back).ok());
  EXPECT_EQ(back, (std::vector<double>{1.0, 0.0, -2.5}));
  // -0.0 compares equal to 0.0, so the vector comparison above cannot tell them apart; the sign
  // bit has to be asked for.
  EXPECT_FALSE(std::signbit(back[1]));
  // Decoding also rewrites the word in the record itself, so ibuf is not read-only to
  // decode_record.
  EXPECT_EQ(ibuf[9], 0);
}

TEST_F(Recpk2, DensityZeroPassesEveryBitPattern) {
  // Read as doubles these are a negative zero, a subnormal and two NaNs, values that arithmetic or
  // the negative-zero rule of density 1 could alter.
  const std::vector<std::int64_t> words = {hex(0x8000000000000000), 42, -1,
                                           hex(0x7FF8000000000001)};
  std::vector<double> lcm;
  for (std::int64_t w : words) lcm.push_back(coding::real_of(w));
  auto ibuf = buffer("GRID", 4, 1, 0, 0, 5);
  recpk2(ibuf, 4, lcm, messages_);
  EXPECT_EQ(data_of(ibuf, 5),
            (std::vector<std::int64_t>{words[0], words[1], words[2], words[3], kJunk}));
  std::vector<double> back(4, 0.0);
  ASSERT_TRUE(decode_record(ibuf, back).ok());
  // The comparison is made on bits because a NaN is unequal even to itself and the two zeros are
  // equal to each other.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(coding::bits_of(back[i]), words[i]);
}

TEST_F(Recpk2, CharTextIsCopiedAtEveryDensity) {
  // "ABCDEFGH" and "12345678" in memory form (bytes in order, little-endian).
  const std::vector<std::int64_t> text = {hex(0x4847464544434241), hex(0x3837363534333231)};
  // The notes depend on the density asked for, not on the one written: 3 prints the advisory and
  // -9 the warning, although the text ends at density 1 or -1. The sign is kept, since text is not
  // range packed.
  struct Case {
    std::int64_t npack;
    std::int64_t written;
    std::vector<std::string> printed;
  } cases[] = {{0, 0, {}},   {1, 1, {}},        {-1, -1, {}},      {2, 1, {}},
               {-2, -1, {}}, {3, 1, kAdvisory}, {-9, -1, kWarning}};
  for (const Case& c : cases) {
    // Each case counts as a new run, so its expected lines do not depend on the cases before it.
    messages_ = PackerMessages{};
    PrintedLines printed;
    printed.capture();
    std::vector<double> lcm = {coding::real_of(text[0]), coding::real_of(text[1])};
    auto ibuf = buffer("CHAR", 2, 1, 0, c.npack, 3);
    recpk2(ibuf, 2, lcm, messages_);
    printed.release();
    EXPECT_EQ(ibuf[7], c.written) << c.npack;
    EXPECT_EQ(data_of(ibuf, 3), (std::vector<std::int64_t>{text[0], text[1], kJunk})) << c.npack;
    EXPECT_EQ(printed.lines(), c.printed) << c.npack;

    std::vector<double> back(2, 0.0);
    ASSERT_TRUE(decode_record(ibuf, back).ok());
    EXPECT_EQ(coding::bits_of(back[0]), text[0]) << c.npack;
    EXPECT_EQ(coding::bits_of(back[1]), text[1]) << c.npack;
  }
}

TEST_F(Recpk2, LablTextAtDensityTwoGoesThroughRangePacking) {
  std::vector<double> lcm(10);
  for (std::size_t i = 0; i < lcm.size(); ++i) lcm[i] = static_cast<double>(i);
  // The dimensions are 0 x 0, yet a LABL record holds ten values: 2 header words and 10 / 2 = 5
  // packed words make the 7 words of room.
  auto ibuf = buffer("LABL", 0, 0, 0, 2, 7);
  recpk2(ibuf, 7, lcm, messages_);
  // xmin 0, xmax 9, five packed words: the words are codes, not text.
  EXPECT_EQ(ibuf[8], 0);
  EXPECT_EQ(ibuf[9], hex(0x4022000000000000));
  // ibuf[14] is the last packed word, 8 + 2 + 4, and holds the codes of 8.0 and 9.0; the mask
  // picks out the low half.
  EXPECT_EQ(ibuf[14] & 0x7FFFFFFF, 0x7FFFFFFF);  // code of 9.0 is maxint
  std::vector<double> back(10, -1.0);
  ASSERT_TRUE(decode_record(ibuf, back).ok());
  // Exact equality holds because recpk2 has already replaced lcm with the decoded values; the
  // original whole numbers might differ from them by rounding.
  EXPECT_EQ(back, lcm);
}

TEST_F(Recpk2, EmptyRangePackedFieldHasTheTwoHeaderWordsOnly) {
  std::vector<double> lcm = {5.0};
  auto ibuf = buffer("GRID", 0, 7, 0, 4, 3);
  recpk2(ibuf, 2, lcm, messages_);
  // With no value to scan, the two header words differ only in the sign bit: xmin is a large
  // positive number and xmax its negative. A minimum above the maximum thus marks a range that no
  // value has narrowed.
  EXPECT_EQ(data_of(ibuf, 3),
            (std::vector<std::int64_t>{hex(0x47D2CED32A16A1B1), hex(0xC7D2CED32A16A1B1), kJunk}));
  std::vector<double> back = {5.0};
  ASSERT_TRUE(decode_record(ibuf, back).ok());
  EXPECT_EQ(back[0], 5.0);
}

// Negative dimensions give a negative value count, and the record length
// 10 + (packed words of a negative count) can fall below the header: GRID
// -1 x 8 at density 2 has len 6, SPEC -1 x 8 at density 2 len 3, FOUR 3 x -1
// at density 4 len 9.  Such a record holds no value; the words after its end
// (here a negative zero, a signalling NaN and 7.0 left from an earlier
// record) must be neither decoded nor rewritten.
TEST_F(Recpk2, RecordShorterThanItsHeaderDecodesNothing) {
  struct Case {
    const char* kind;
    std::int64_t dim1, dim2, npack;
  } cases[] = {{"GRID", -1, 8, 2}, {"SPEC", -1, 8, 2}, {"FOUR", 3, -1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto ibuf = buffer(c.kind, c.dim1, c.dim2, 0, c.npack, 4);
    ibuf[8] = hex(0x8000000000000000);
    ibuf[9] = hex(0x7FF4000000000000);
    ibuf[10] = hex(0x401C000000000000);
    // decode_record may write to ibuf, as the density 1 test shows for a negative zero, so the
    // record is compared with a copy as well as lcm.
    const auto before = ibuf;
    std::vector<double> lcm = {42.0, 42.0};
    // The exception flags are sticky and must be cleared first. Arithmetic on the signalling NaN
    // would then leave FE_INVALID set, even if its result were thrown away.
    std::feclearexcept(FE_ALL_EXCEPT);
    ASSERT_TRUE(decode_record(ibuf, lcm).ok());
    EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO), 0);
    EXPECT_EQ(lcm, (std::vector<double>{42.0, 42.0}));
    EXPECT_EQ(ibuf, before);
  }
}

// SPEC, 3 complex values at density 2: xmin 0, xmax 4 and the first word 9.0
// in the header, then five 32-bit codes of maxint/4 * value, rounded:
// 1.0 -> 0x20000000, 0.0 -> 0, 2.0 -> 0x40000000, 3.0 -> 0x5FFFFFFF,
// 4.0 -> 0x7FFFFFFF.
const std::vector<std::int64_t> kSpecData = {0,
                                             hex(0x4010000000000000),
                                             hex(0x4022000000000000),
                                             hex(0x2000000000000000),
                                             hex(0x400000005FFFFFFF),
                                             hex(0x7FFFFFFF00000000)};

TEST_F(Recpk2, SpecKeepsTheFirstValueInTheHeader) {
  std::vector<double> lcm = {9.0, 1.0, 0.0, 2.0, 3.0, 4.0};
  auto ibuf = buffer("SPEC", 3, 1, 1000, 2, 7);
  // Three complex values are six reals: the first goes to the header and five are coded, so the
  // record takes 3 + ceil(5 / 2) = 6 words, just what maxpk allows.
  recpk2(ibuf, 6, lcm, messages_);
  EXPECT_EQ(data_of(ibuf, 6), kSpecData);
  EXPECT_EQ(ibuf[14], kJunk);
  EXPECT_EQ(lcm[0], 9.0);
  EXPECT_EQ(lcm[2], 0.0);
  // 2.0 scales to 1073741823.5, halfway between two codes, so it cannot come back exactly and is
  // allowed one step of 4 / 2147483647. 0.0 and 4.0 are the ends of the range and must be exact.
  EXPECT_NEAR(lcm[3], 2.0, 4.0 / 2147483647.0);
  EXPECT_EQ(lcm[5], 4.0);
}

TEST_F(Recpk2, SpecImaginaryPartsAreZeroedUpToTheEndOfTheField) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Up to 99999 the expected count is extra / 1000, cut off at the field's three imaginary parts:
  // 999 gives 0, 2999 gives 2, 3000 gives 3. The large values check that the count stops at the
  // end of the field, and the negative one that nothing is zeroed.
  struct Case {
    std::int64_t extra;
    std::vector<bool> zeroed;  // of lcm[1], lcm[3], lcm[5]
  } cases[] = {
      {999, {false, false, false}},   {1000, {true, false, false}},
      {2999, {true, true, false}},    {3000, {true, true, true}},
      {99999, {true, true, true}},    {100000, {true, true, true}},  // 100000 / 10000 = 10
      {119999, {true, true, true}},   {kMax, {true, true, true}},
      {-5000, {false, false, false}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> ibuf = buffer("SPEC", 3, 1, c.extra, 2, 6);
    // The record is copied from the constant, not packed, so this tests the decoder on its own.
    std::copy(kSpecData.begin(), kSpecData.end(), ibuf.begin() + 8);
    std::vector<double> lcm(7, -1.0);  // lcm[6] lies past the field
    ASSERT_TRUE(decode_record(ibuf, lcm).ok());
    EXPECT_EQ(lcm[0], 9.0) << c.extra;
    EXPECT_EQ(lcm[2], 0.0) << c.extra;
    EXPECT_EQ(lcm[6], -1.0) << c.extra;
    for (std::size_t k = 0; k < 3; ++k) {
      // Real and imaginary parts alternate, so the imaginary part of value k is at 2 * k + 1:
      // places 1, 3 and 5.
      const double v = lcm[2 * k + 1];
      if (c.zeroed[k]) {
        EXPECT_EQ(v, 0.0) << c.extra << " " << k;
      } else {
        EXPECT_GT(v, 0.9) << c.extra << " " << k;  // decoded 1.0, 2.0, 4.0
      }
    }
  }
}

TEST_F(Recpk2, FourZeroesTheFirstImaginaryPartOfEveryRow) {
  // 4 x 3 complex values at density 4: values 1..24.
  std::vector<double> lcm(24);
  for (std::size_t i = 0; i < lcm.size(); ++i) lcm[i] = static_cast<double>(i + 1);
  const std::vector<double> original = lcm;
  auto ibuf = buffer("FOUR", 4, 3, 0, 4, 8);
  recpk2(ibuf, 8, lcm, messages_);
  // The 25th element lies past the field and must keep its -1.0.
  std::vector<double> back(25, -1.0);
  ASSERT_TRUE(decode_record(ibuf, back).ok());
  for (std::size_t i = 0; i < 24; ++i) {
    // A row is 4 complex values, or 8 reals, so rows start at 0, 8 and 16 and their first
    // imaginary parts lie one further on.
    if (i == 1 || i == 9 || i == 17) {
      EXPECT_EQ(back[i], 0.0) << i;
    } else {
      // The values span 1 to 24, so 23 / 65535 is one whole code step, twice what rounding to the
      // nearest code can cost.
      EXPECT_NEAR(back[i], original[i], 23.0 / 65535.0) << i;
    }
  }
  EXPECT_EQ(back[24], -1.0);

  // At density 1 the stored words stay.
  lcm = original;
  auto ibuf1 = buffer("FOUR", 4, 3, 0, 1, 24);
  recpk2(ibuf1, 24, lcm, messages_);
  std::vector<double> back1(24, -1.0);
  ASSERT_TRUE(decode_record(ibuf1, back1).ok());
  EXPECT_EQ(back1, original);
}

TEST_F(Recpk2, RecordOfExactlyMaxpkWordsIsWritten) {
  // xmin 1.5, xmax 2.5: every code 0 but the fifth, 65535.
  std::vector<double> lcm(9, 1.5);
  lcm[4] = 2.5;
  auto ibuf = buffer("GRID", 3, 3, 0, 4, 6);
  recpk2(ibuf, 5, lcm, messages_);  // 2 + ceil(9 / 4) = 5 words
  // Four codes fit a word, so the fifth opens the second packed word and puts FFFF in its top 16
  // bits; the ninth is alone in the third.
  EXPECT_EQ(data_of(ibuf, 6),
            (std::vector<std::int64_t>{hex(0x3FF8000000000000), hex(0x4004000000000000), 0,
                                       hex(0xFFFF000000000000), 0, kJunk}));
}

using Recpk2DeathTest = Recpk2;

// The alias keeps the fixture but gives the suite a name ending in DeathTest, which GoogleTest
// runs ahead of the other suites.
TEST_F(Recpk2DeathTest, RecordOneWordOverMaxpkStopsWithTheLabel) {
  struct Case {
    const char* kind;
    std::int64_t dim1;
    std::int64_t npack;
    std::int64_t maxpk;  // one less than the record needs
  } cases[] = {
      {"GRID", 9, 4, 4},                     // 2 + 3 words
      {"GRID", 9, 1, 8},                     // 9 values
      {"GRID", 9, 0, 8}, {"SPEC", 3, 2, 5},  // 3 + ceil(5 / 2)
      {"CHAR", 3, 2, 2},                     // written at density 1: 3 words
      {"GRID", 9, 7, 4},                     // capped to density 4 first
  };
  for (const Case& c : cases) {
    PrintedLines printed;
    std::vector<double> lcm(18, 1.0);
    auto ibuf = buffer(c.kind, c.dim1, 1, 0, c.npack, 20);
    // The statement runs in a child process, so what recpk2 does to ibuf and messages_ there is
    // not seen here. After it, ibuf still holds the label as it was built.
    EXPECT_EXIT(
        {
          printed.capture();
          recpk2(ibuf, c.maxpk, lcm, messages_);
        },
        ExitedWithCode(134), "RECPK2 -2: the packed field would not fit");
    std::vector<std::string> lines = printed.lines();
    // The capped case prints the three warning lines before the label, so the lines are checked
    // from the end and only a minimum is required.
    ASSERT_GE(lines.size(), 2u) << c.kind << " " << c.npack;
    EXPECT_EQ(lines.back(), testing::termination_line("RECPK2", -2));
    std::array<std::int64_t, 8> label{};
    std::copy_n(ibuf.begin(), 8, label.begin());
    // The parent's label still has density 7, so the settled value is put in by hand before the
    // comparison.
    if (c.npack == 7) label[7] = 4;  // printed as settled
    if (std::string(c.kind) == "CHAR") label[7] = 1;
    EXPECT_EQ(lines[lines.size() - 2], label_line(label)) << c.kind << " " << c.npack;
  }
}

TEST_F(Recpk2DeathTest, FieldOrRecordPastTheArraysIsRefused) {
  // The status shows the order of the checks. maxpk is tested before the buffer: the huge
  // dimension fails both tests with maxpk 1000000 and gives -2, and only a maxpk that lets it
  // through gives -3. The dimension of about 2^61 also shows that the length is worked out without
  // wrapping into a small number.
  struct Case {
    const char* what;
    std::int64_t dim1;
    std::int64_t npack;
    std::size_t room;  // ibuf words after the label
    std::size_t lcm;
    std::int64_t maxpk;
    std::int64_t status;
  } cases[] = {
      {"field longer than lcm", 10, 1, 20, 9, 20, -3},
      {"packed field longer than lcm", 10, 4, 20, 9, 20, -3},
      {"maxpk beyond the buffer", 10, 1, 9, 10, 1000, -3},
      {"packed record beyond the buffer", 10, 2, 6, 10, 1000, -3},
      {"wild dimension, small maxpk", std::numeric_limits<std::int64_t>::max() / 4, 4, 4, 4,
       1000000, -2},
      {"wild dimension, wild maxpk", std::numeric_limits<std::int64_t>::max() / 4, 4, 4, 4,
       std::numeric_limits<std::int64_t>::max(), -3},
  };
  for (const Case& c : cases) {
    PrintedLines printed;
    std::vector<double> lcm(c.lcm, 1.0);
    auto ibuf = buffer("GRID", c.dim1, 1, 0, c.npack, c.room);
    EXPECT_EXIT(
        {
          printed.capture();
          recpk2(ibuf, c.maxpk, lcm, messages_);
        },
        ExitedWithCode(134), "RECPK2 -[23]: the ");
    const std::vector<std::string> lines = printed.lines();
    // None of these densities is 3 or above 4, so no message comes before the label and the
    // termination line.
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[0], label_line(std::span(ibuf).first<8>())) << c.what;
    EXPECT_EQ(lines[1], testing::termination_line("RECPK2", c.status)) << c.what;
  }
}

TEST_F(Recpk2, UnpackingPastTheArraysIsRefused) {
  // Each case is short by one word or value. Ten values need 10 words at density 1, 2 + 5 = 7 at
  // density 2 and 2 + 3 = 5 at density 4. The empty SPEC field still has a first value in its
  // header, for which an empty lcm has no place.
  struct Case {
    const char* what;
    const char* kind;
    std::int64_t dim1;
    std::int64_t npack;
    std::size_t room;
    std::size_t lcm;
  } cases[] = {
      {"field longer than lcm", "GRID", 10, 1, 10, 9},
      {"packed field longer than lcm", "GRID", 10, 2, 7, 9},
      {"record longer than the buffer", "GRID", 10, 1, 9, 10},
      {"packed record longer than the buffer", "GRID", 10, 4, 4, 10},
      {"spectral header past an empty lcm", "SPEC", 0, 2, 3, 0},
  };
  for (const Case& c : cases) {
    std::vector<double> lcm(c.lcm, 1.0);
    auto ibuf = buffer(c.kind, c.dim1, 1, 0, c.npack, c.room);
    const std::vector<std::int64_t> before = ibuf;
    const Status unpacked = decode_record(ibuf, lcm);
    EXPECT_TRUE(unpacked.is(Code::misfit)) << c.what;
    EXPECT_EQ(unpacked.reason(), "the label does not match the arrays handed to the unpacker")
        << c.what;
    // A refusal must come before the first write, so both arrays are compared with their contents
    // on entry.
    EXPECT_EQ(lcm, std::vector<double>(c.lcm, 1.0)) << c.what;
    EXPECT_EQ(ibuf, before) << c.what;
  }
}

// Random fields through the record at the densities that are written.
TEST_F(Recpk2, RandomFieldsRoundTripThroughTheRecord) {
  // The fixed seed gives the same fields on each run, so a failure can be repeated.
  std::mt19937_64 rng(77);
  PrintedLines printed;
  printed.capture();  // the density-3 advisory
  for (std::int64_t npack : {2, 3, 4}) {
    // The largest codes of 31, 21 and 16 bits. Density 3 has narrower codes than density 2 but
    // still only two in a word.
    const double maxint = npack == 2 ? 2147483647.0 : npack == 3 ? 2097151.0 : 65535.0;
    const std::int64_t per_word = npack == 4 ? 4 : 2;
    for (std::int64_t n : {1, 2, 3, 4, 5, 1000, 65341}) {
      std::normal_distribution<double> dist(280.0, 40.0);
      std::vector<double> original(static_cast<std::size_t>(n));
      for (double& v : original) v = dist(rng);
      // Rounds the packed words up: 5 values at density 4 take 2 + (5 + 3) / 4 = 4 words. The
      // buffer gets one more, which must stay junk.
      const auto words = static_cast<std::size_t>(2 + (n + per_word - 1) / per_word);
      std::vector<double> lcm = original;
      auto ibuf = buffer("GRID", n, 1, 0, npack, words + 1);
      recpk2(ibuf, static_cast<std::int64_t>(words), lcm, messages_);
      EXPECT_EQ(ibuf[8 + words], kJunk);

      const double lo = *std::min_element(original.begin(), original.end());
      const double hi = *std::max_element(original.begin(), original.end());
      EXPECT_EQ(coding::real_of(ibuf[8]), lo);
      EXPECT_EQ(coding::real_of(ibuf[9]), n == 1 ? lo : hi);
      // Rounding to the nearest code errs by at most half a step, (hi - lo) / maxint / 2. The
      // small constant leaves room for the rounding of the double arithmetic itself.
      const double half_step = (hi - lo) / maxint * 0.5 + 1.E-12;
      for (std::size_t i = 0; i < lcm.size(); ++i) {
        ASSERT_LE(std::fabs(lcm[i] - original[i]), half_step) << npack << " " << n << " " << i;
        // The ends of the range get no tolerance: code 0 must give back xmin and the largest code
        // xmax, bit rounding included.
        if (original[i] == lo) {
          ASSERT_EQ(lcm[i], lo);
        }
        if (original[i] == hi) {
          ASSERT_EQ(lcm[i], hi);
        }
      }
      std::vector<double> back(static_cast<std::size_t>(n), -1.0);
      ASSERT_TRUE(decode_record(ibuf, back).ok());
      // The packer and the decoder must turn a code into the same double, so no tolerance is
      // allowed between lcm and back.
      ASSERT_EQ(back, lcm) << npack << " " << n;
    }
  }
  printed.release();
}

// Every density a record can carry, with counts around the word boundaries,
// through both directions: run under the sanitizers this shows that no label
// density and count reads or writes outside the arrays.
TEST_F(Recpk2, EveryDensityAndCountStaysInsideTheArrays) {
  std::mt19937_64 rng(5);
  PrintedLines printed;
  printed.capture();
  for (std::int64_t npack = 0; npack <= 32; ++npack) {
    for (std::int64_t n : {0, 1, 2, 3, 5, 31, 33, 63, 65, 1001, 65341}) {
      std::vector<double> lcm(static_cast<std::size_t>(n));
      for (double& v : lcm) v = static_cast<double>(rng() % 100000) - 5000.0;
      // Exactly the room the record needs at the density written.
      const std::int64_t written = npack > 4 ? 4 : npack;
      // Codes do not cross the middle of a word, so the count is taken per 32-bit half and
      // doubled. Density 3 has 64 / 3 = 21 bits, one code a half and 2 a word; density 4 has 16
      // bits, two a half and 4 a word.
      const std::int64_t per_word = written < 2 ? 1 : 2 * (32 / (64 / written));
      const std::int64_t words = written < 2 ? n : 2 + (n + per_word - 1) / per_word;
      auto ibuf = buffer("GRID", n, 1, 0, npack, static_cast<std::size_t>(words));
      recpk2(ibuf, words, lcm, messages_);
      std::vector<double> back(static_cast<std::size_t>(n), -1.0);
      ASSERT_TRUE(decode_record(ibuf, back).ok());
      ASSERT_EQ(back, lcm) << npack << " " << n;

      // Reading a record of this density made of random words.
      const std::int64_t read_per_word = npack < 2 ? 1 : 2 * (32 / (64 / npack));
      const std::int64_t read_words = npack < 2 ? n : 2 + (n + read_per_word - 1) / read_per_word;
      auto raw = buffer("GRID", n, 1, 0, npack, static_cast<std::size_t>(read_words));
      for (std::size_t i = 8; i < raw.size(); ++i) raw[i] = static_cast<std::int64_t>(rng());
      if (npack >= 2) {
        // Random header words could be infinities or NaNs. With -1.0 and 1.0 in their place, any
        // code must decode to a value between them. Records below density 2 have no such header,
        // and with n 0 there is not even a raw[8].
        raw[8] = coding::bits_of(-1.0);
        raw[9] = coding::bits_of(1.0);
      }
      ASSERT_TRUE(decode_record(raw, back).ok());
      if (npack >= 2) {
        for (double v : back) {
          ASSERT_TRUE(v >= -1.0 && v <= 1.0) << npack << " " << n;
        }
      }
    }
  }
  printed.release();
}

// range_fault, checked against the verdict of a scan of the same values.
RangeFault fault_of(const std::vector<double>& values) {
  const RangeFault fault = range_fault(values);
  EXPECT_EQ(scanned_range_fault(scan_range_values(values)), fault);
  return fault;
}

// The two scans look at the values lane by lane: the value that decides is
// put at every place of fields shorter than, as long as and longer than the
// lanes, and the answer must be the same as from the value itself.
TEST(RangeScans, RangeFaultFindsTheValueWhereverItLies) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // From -big to big is 1.5 times the largest double, so the range overflows although each value
  // is finite.
  const double big = std::numeric_limits<double>::max() * 0.75;
  // The lengths fall on both sides of 8 and 16, so the deciding value also lands in full groups
  // and in leftovers.
  for (const std::size_t n : {1u, 7u, 8u, 9u, 16u, 23u}) {
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<double> values(n, 1.5);
      values[at] = inf;
      EXPECT_EQ(fault_of(values), RangeFault::not_finite) << "n " << n << " at " << at;
      values[at] = -inf;
      EXPECT_EQ(fault_of(values), RangeFault::not_finite) << "n " << n << " at " << at;
      values[at] = nan;
      EXPECT_EQ(fault_of(values), RangeFault::not_finite) << "n " << n << " at " << at;
      // The two ends of a range wider than the largest real.
      values.assign(n, -big);
      values[at] = big;
      // With n 1 the assignment replaces the only value, which leaves a range of zero and no
      // fault.
      EXPECT_EQ(fault_of(values), n == 1 ? RangeFault::none : RangeFault::overflow)
          << "n " << n << " at " << at;
      values.assign(n, big);
      values[at] = -big;
      EXPECT_EQ(fault_of(values), n == 1 ? RangeFault::none : RangeFault::overflow)
          << "n " << n << " at " << at;
      // A wide range that still fits, and the largest finite values.
      values.assign(n, -big / 4);
      values[at] = big;
      EXPECT_EQ(fault_of(values), RangeFault::none) << "n " << n << " at " << at;
      values.assign(n, std::numeric_limits<double>::max());
      values[at] = 0.0;
      EXPECT_EQ(fault_of(values), RangeFault::none) << "n " << n << " at " << at;
    }
  }
  EXPECT_EQ(range_fault({}), RangeFault::none);
}

TEST(RangeScans, LostValuesNeedAMissingPointAndTwoPresentValues) {
  // These have no data words: the check needs only the label from ibuf and takes the values
  // separately.
  const std::vector<std::int64_t> packed = buffer("GRID", 4, 4, 0, 2, 0);
  const std::vector<std::int64_t> plain = buffer("GRID", 4, 4, 0, 1, 0);
  const std::vector<std::int64_t> spectral = buffer("SPEC", 4, 4, 0, 2, 0);
  // This value stretches the range so far that ordinary ones merge. With -7.0 and 3.25 beside it
  // at density 2, one step is about 1.E38 / 2147483647, or 4.7E28, so both get code 0 and come
  // back as -7.0. A single present value is xmin itself and survives, which is why two are needed
  // for a loss.
  const double missing = 1.E38;
  struct Case {
    const char* name;
    std::size_t missing_at;  // where the missing point goes; n for none
    std::size_t other_at;    // where a second present value goes; n for none
    bool lost;
  };
  for (const std::size_t n : {2u, 8u, 9u, 17u, 24u}) {
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) {
        if (a == b) continue;
        const Case cases[] = {
            {"missing and another value", a, b, true},
            {"missing only", a, n, false},
            {"another value only", n, b, false},
        };
        for (const Case& c : cases) {
          std::vector<double> values(n, 3.25);
          // An index of n means that the value is left out, so both places are tested before they
          // are written.
          if (c.other_at < n) values[c.other_at] = -7.0;
          if (c.missing_at < n) values[c.missing_at] = missing;
          // Two points, one missing and one other value, leave a single
          // present value.
          const bool lost = c.lost && n > 2;
          EXPECT_EQ(range_packing_loses_values(packed, values), lost)
              << c.name << ", n " << n << " missing at " << a << " other at " << b;
          // The answer must be the same from a finished scan as from the values themselves.
          EXPECT_EQ(range_packing_loses_values(packed, scan_range_values(values)), lost)
              << c.name << ", n " << n << " missing at " << a << " other at " << b;
          // Density 1 stores the values unpacked, so a missing point costs the others nothing.
          EXPECT_FALSE(range_packing_loses_values(plain, values)) << c.name;
        }
      }
    }
  }
  // Every point missing, or one present value among missing ones.
  EXPECT_FALSE(range_packing_loses_values(packed, std::vector<double>(9, missing)));
  std::vector<double> one(9, missing);
  one[5] = 2.0;
  EXPECT_FALSE(range_packing_loses_values(packed, one));
  // A spectral field's first value is not range packed, so it counts for
  // nothing.
  std::vector<double> spec(9, 1.0);
  spec[0] = -5.0;
  spec[4] = missing;
  EXPECT_FALSE(range_packing_loses_values(spectral, spec));
  // Now 1.0 and 2.0 are both among the range-packed values beside the missing one, and the loss is
  // reported.
  spec[7] = 2.0;
  EXPECT_TRUE(range_packing_loses_values(spectral, spec));
}
}  // namespace
}  // namespace topbin::fieldio
