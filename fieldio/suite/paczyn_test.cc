/*
 * Exercises range packing in both directions: hand-worked words, bounds that start at plus and
 * minus 1.E38, signs of zero, constant and empty fields, and the stops for bad widths. Packing is
 * expected to leave x holding the decoded values, so a writer and a later reader of the same codes
 * and bounds must agree bit for bit. Random fields are compared with model_pack, a plain
 * step-by-step version of the same arithmetic. Extra array elements holding junk values show where
 * writing must end.
 */
#include "fieldio/suite/paczyn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fieldio/suite/sbytesb.h"
#include "packing/range_packing.h"
#include "runtime/coding.h"
#include "runtime/test_support.h"
#include "testing/file_image.h"
#include "testing/listing_lines.h"

namespace topbin::fieldio {
namespace {

using packing::field_bounds;
using packing::kRangeStart;
using packing::pack_range_part;
using packing::range_pack;
using packing::range_scale;
using packing::RangeScale;

using runtime::PrintedLines;
using ::testing::ExitedWithCode;

using testing::hex;
using testing::kJunk;

// One example serves both directions: xmin, xmax and words are what packing must produce and what
// unpacking is given, and decoded is the content of x after either.
struct PackCase {
  const char* what;
  std::int64_t nbits;
  std::vector<double> values;
  double xmin;
  double xmax;
  std::vector<std::int64_t> words;  // packed codes, hand-worked
  std::vector<double> decoded;
};

// In the tiny-range cases the field is treated as constant: the codes are 0, both bounds become
// one value, and each element decodes to it. When the signs differ that value is the bound nearer
// zero, so -2.E-39 and 1.E-39 give 1.E-39; at equal size it is xmin.
const PackCase kPackCases[] = {
    // maxint 3, xscal 1.5: codes 0, 2, 3 at shifts 62, 60, 58.
    {"thirds",
     2,
     {0.0, 1.0, 2.0},
     0.0,
     2.0,
     {hex(0x2C00000000000000)},
     {0.0, 1.3333333333333333, 2.0}},
    // 1.5 * 1.0 + 0.5 = 2.0: a half step goes up.
    {"half step up", 2, {0.0, 1.5, 3.0}, 0.0, 3.0, {hex(0x2C00000000000000)}, {0.0, 2.0, 3.0}},
    {"all special",
     16,
     {1.E38, 1.E38, 1.E38, 1.E38, 1.E38},
     1.E38,
     1.E38,
     {0, 0},
     {1.E38, 1.E38, 1.E38, 1.E38, 1.E38}},
    {"tiny range", 16, {0.0, 1.E-39}, 0.0, 0.0, {0}, {0.0, 0.0}},
    {"tiny, signs differ, xmax larger",
     16,
     {-1.E-39, 2.E-39},
     -1.E-39,
     -1.E-39,
     {0},
     {-1.E-39, -1.E-39}},
    {"tiny, signs differ, xmin larger",
     16,
     {-2.E-39, 1.E-39},
     1.E-39,
     1.E-39,
     {0},
     {1.E-39, 1.E-39}},
    {"tiny, equal size", 16, {-1.E-39, 1.E-39}, -1.E-39, -1.E-39, {0}, {-1.E-39, -1.E-39}},
    {"both negative", 16, {-5.0, -5.0 - 1.E-39}, -5.0, -5.0, {0}, {-5.0, -5.0}},
    // 21 bits, maxint 2097151: codes 0 and maxint, two per word.
    {"density 3",
     21,
     {-4.0, 8.0, -4.0},
     -4.0,
     8.0,
     {hex(0x00000000001FFFFF), hex(0x0000000000000000)},
     {-4.0, 8.0, -4.0}},
    // 32 bits: maxint 2147483647 in 31 bits.
    {"density 2", 32, {10.0, 20.0}, 10.0, 20.0, {hex(0x000000007FFFFFFF)}, {10.0, 20.0}},
    // 10 bits: maxint 1023; 0.5 * 1023 + 0.5 = 512 (0x200) at shift 42.
    {"density 6",
     10,
     {0.0, 0.5, 1.0},
     0.0,
     1.0,
     {hex(0x000803FF00000000)},
     {0.0, 512.0 * (1.0 / 1023.0), 1.0}},
};

TEST(Paczyn, PacksTheHandWorkedExamples) {
  for (const PackCase& c : kPackCases) {
    std::vector<double> x = c.values;
    // One word more than the codes need; it must still hold kJunk after packing.
    std::vector<std::int64_t> pak(c.words.size() + 1, kJunk);
    double xmin = 99.0;
    double xmax = 99.0;
    paczyn(x, pak, static_cast<std::int64_t>(x.size()), c.nbits, xmin, xmax, 1);
    // Comparing bits rather than values keeps 0.0 and -0.0 apart and allows no rounding
    // difference.
    EXPECT_EQ(coding::bits_of(xmin), coding::bits_of(c.xmin)) << c.what;
    EXPECT_EQ(coding::bits_of(xmax), coding::bits_of(c.xmax)) << c.what;
    for (std::size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(pak[i], c.words[i]) << c.what;
    EXPECT_EQ(pak.back(), kJunk) << c.what;
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Packing replaces x with what a reader will decode: in "thirds" the 1.0 gets code 2 and
      // becomes 2 * (2/3) = 1.3333333333333333.
      EXPECT_EQ(coding::bits_of(x[i]), coding::bits_of(c.decoded[i])) << c.what << " " << i;
    }
  }
}

TEST(Paczyn, UnpacksTheHandWorkedExamples) {
  for (const PackCase& c : kPackCases) {
    // The extra element at the end must keep -7.0, since unpacking may write only the counted
    // values.
    std::vector<double> x(c.values.size() + 1, -7.0);
    std::vector<std::int64_t> pak = c.words;
    double xmin = c.xmin;
    double xmax = c.xmax;
    paczyn(x, pak, static_cast<std::int64_t>(c.values.size()), c.nbits, xmin, xmax, -1);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(coding::bits_of(x[i]), coding::bits_of(c.decoded[i])) << c.what << " " << i;
    }
    EXPECT_EQ(x.back(), -7.0) << c.what;
    EXPECT_EQ(pak, c.words) << c.what;
  }
}

TEST(Paczyn, BoundsStartFromTheSpecialValue) {
  // xmin never rises above 1.E38: 2.E38 and 3.E38 pack between 1.E38 and
  // 3.E38, codes (2-1)/2 * 65535 + 0.5 -> 32767 and 65535.
  std::vector<double> x = {2.E38, 3.E38};
  std::vector<std::int64_t> pak(1, kJunk);
  double xmin = 0.0;
  double xmax = 0.0;
  paczyn(x, pak, 2, 16, xmin, xmax, 1);
  EXPECT_EQ(xmin, 1.E38);
  EXPECT_EQ(xmax, 3.E38);
  // In exact arithmetic the first code would be 32767.5 + 0.5 = 32768, but rounding in the scale
  // leaves the sum just under that and truncation gives 32767. The two unused code places in the
  // word are zero.
  EXPECT_EQ(pak[0], hex(0x7FFFFFFF00000000));
  EXPECT_NEAR(x[0], 1.99998474e38, 1.E31);
  EXPECT_EQ(x[1], 3.E38);

  // And xmax never falls below -1.E38.
  x = {-2.E38, -3.E38};
  // xmin and xmax still hold the bounds of the first field here, so this call also shows that
  // packing starts its bounds afresh.
  paczyn(x, pak, 2, 16, xmin, xmax, 1);
  EXPECT_EQ(xmin, -3.E38);
  EXPECT_EQ(xmax, -1.E38);
  // A step is 2.E38 / 65535, about 3.05E33, so the tolerance is a little over half a step and
  // accepts either neighbouring code.
  EXPECT_NEAR(x[0], -2.E38, 2.E33);
  EXPECT_EQ(x[1], -3.E38);
}

// Values 0 to 65535 have a range equal to the largest 16-bit code, so the scale is exactly 1 and
// each value is its own code.
TEST(Paczyn, SixteenBitIntegersComeBackExactly) {
  std::vector<double> x(65536);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
  std::vector<std::int64_t> pak(65536 / 4, kJunk);
  double xmin = 0.0;
  double xmax = 0.0;
  paczyn(x, pak, 65536, 16, xmin, xmax, 1);
  // Four codes fill a word with the first one in the highest bits: 0, 1, 2, 3 here, and 65532 to
  // 65535 in the last word.
  EXPECT_EQ(pak[0], hex(0x0000000100020003));
  EXPECT_EQ(pak[16383], hex(0xFFFCFFFDFFFEFFFF));
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], static_cast<double>(i)) << i;
}

TEST(Paczyn, EmptyFieldReturnsTheStartingBoundsAndTouchesNothing) {
  std::vector<double> x = {4.0};
  std::vector<std::int64_t> pak = {kJunk};
  double xmin = 0.0;
  double xmax = 0.0;
  paczyn(x, pak, 0, 16, xmin, xmax, 1);
  EXPECT_EQ(xmin, 1.E38);
  EXPECT_EQ(xmax, -1.E38);
  EXPECT_EQ(x[0], 4.0);
  EXPECT_EQ(pak[0], kJunk);

  // Unpacking nothing leaves the bounds as they were passed in.
  paczyn(x, pak, 0, 16, xmin, xmax, -1);
  EXPECT_EQ(xmin, 1.E38);
  EXPECT_EQ(xmax, -1.E38);
  EXPECT_EQ(x[0], 4.0);
}

TEST(Paczyn, ReversedBoundsStillDecodeWithoutSnapping) {
  // A damaged record: xmax below xmin.  xscali = -1, test = -0.5.
  std::vector<std::int64_t> pak = {hex(0x1B00000000000000)};  // codes 0, 1, 2, 3
  std::vector<double> x(4, 0.0);
  double xmin = 3.0;
  double xmax = 0.5;
  paczyn(x, pak, 4, 2, xmin, xmax, -1);
  // range -2.5, xscali -2.5/3: code c gives c * xscali + 3.
  const double xscali = -2.5 / 3.0;
  // With a negative step the half-step limit is negative too, about -0.417, and no absolute
  // difference can be below it. The last value therefore stays as computed instead of being set to
  // xmax.
  EXPECT_EQ(x, (std::vector<double>{3.0, xscali + 3.0, 2.0 * xscali + 3.0, 3.0 * xscali + 3.0}));
  EXPECT_EQ(xmax, 0.5);
}

// The steps evaluated one value at a time in their stated order, with a code
// array apart from the values: the fast path must give the same bits.
void model_pack(std::vector<double>& x, std::vector<std::int64_t>& pak, std::int64_t nbits,
                double& xmin, double& xmax) {
  // The largest code is 2^nbits - 1, but a width of 32 uses only 31 bits, giving 2147483647.
  const double biggest =
      static_cast<double>((std::int64_t{1} << std::min<std::int64_t>(nbits, 31)) - 1);
  xmin = 1.E38;
  xmax = -1.E38;
  for (double v : x) {
    // Strict comparisons keep the first of two equal values, which decides the sign when a bound
    // is zero.
    if (v < xmin) xmin = v;
    if (v > xmax) xmax = v;
  }
  const double range = xmax - xmin;
  // The field must hold at least two different values: a zero range would make the scale infinite
  // and leave the codes undefined.
  const double xscal = biggest / range;
  std::vector<std::int64_t> codes(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double d = x[i] - xmin;
    const double p = d * xscal;
    // Adding 0.5 before the truncating cast rounds to the nearest code. For 0, 1, 2 at 2 bits the
    // scale is 1.5, so 1.0 gives 1.5 + 0.5 = 2.
    const double t = p + 0.5;
    codes[i] = static_cast<std::int64_t>(t);
  }
  sbytesb(pak, codes, nbits, static_cast<std::int64_t>(codes.size()));
  const double xscali = range / biggest;
  const double test = xscali * 0.5;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double p = static_cast<double>(codes[i]) * xscali;
    x[i] = p + xmin;
    // Rounding can leave the top code slightly off xmax; anything closer than half a step is set
    // to xmax, so the maximum comes back exactly.
    if (std::fabs(x[i] - xmax) < test) x[i] = xmax;
  }
}

TEST(Paczyn, RandomFieldsRoundTripAtEveryReadableWidth) {
  std::mt19937_64 rng(2024);
  for (std::int64_t nbits : {32, 21, 16, 12, 10, 8, 4, 2}) {
    // Each 32-bit half of a word holds whole codes only: 10 bits gives 3 per half and 6 per word,
    // 21 bits gives 1 and 2.
    const std::int64_t per_word = 2 * (32 / nbits);
    const double maxint =
        static_cast<double>((std::int64_t{1} << std::min<std::int64_t>(nbits, 31)) - 1);
    for (std::int64_t n : {1, 2, 7, 100, 1001}) {
      for (double scale : {1.0, 1.E-20, 3.E30}) {
        // The fields reach across zero and stay far inside 1.E38 in size, so the starting bounds
        // do not limit them.
        std::uniform_real_distribution<double> dist(-2.0 * scale, 5.0 * scale);
        std::vector<double> original(static_cast<std::size_t>(n));
        for (double& v : original) v = dist(rng);
        // Rounds up to whole words: 7 values at 6 per word need (7 + 5) / 6 = 2.
        const auto words = static_cast<std::size_t>((n + per_word - 1) / per_word);

        std::vector<double> x = original;
        std::vector<std::int64_t> pak(words, kJunk);
        double xmin = 0.0;
        double xmax = 0.0;
        paczyn(x, pak, n, nbits, xmin, xmax, 1);

        std::vector<double> want = original;
        std::vector<std::int64_t> want_pak(words, 0);
        double want_min = 0.0;
        double want_max = 0.0;
        // A single value has a zero range, which model_pack cannot scale, so that case gets only
        // the general checks below.
        if (n > 1) {
          model_pack(want, want_pak, nbits, want_min, want_max);
          ASSERT_EQ(pak, want_pak) << nbits << " " << n;
          for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(coding::bits_of(x[i]), coding::bits_of(want[i])) << nbits << " " << i;
          }
        }

        EXPECT_EQ(xmin, *std::min_element(original.begin(), original.end()));
        EXPECT_EQ(xmax, *std::max_element(original.begin(), original.end()));
        const double half_step = (xmax - xmin) / maxint * 0.5;
        // Allows for rounding in the arithmetic itself, on top of the half step lost by coding.
        const double slack = 4.0 * std::numeric_limits<double>::epsilon() *
                             std::max(std::fabs(xmin), std::fabs(xmax));
        for (std::size_t i = 0; i < x.size(); ++i) {
          ASSERT_LE(std::fabs(x[i] - original[i]), half_step + slack) << nbits << " " << i;
          ASSERT_GE(x[i], xmin);
          ASSERT_LE(x[i], xmax);
        }
        if (n > 1) {
          // The minimum has code 0 and decodes to xmin, and the maximum is set to xmax, so both
          // extremes must survive without loss.
          const auto lo = std::min_element(original.begin(), original.end()) - original.begin();
          const auto hi = std::max_element(original.begin(), original.end()) - original.begin();
          EXPECT_EQ(x[static_cast<std::size_t>(lo)], xmin);
          EXPECT_EQ(x[static_cast<std::size_t>(hi)], xmax);
        }

        // What a reader of the record gets is what the writer was left with.
        std::vector<double> read(static_cast<std::size_t>(n), -1.0);
        // paczyn takes the bounds by reference, so the reader gets its own copies.
        double rmin = xmin;
        double rmax = xmax;
        paczyn(read, pak, n, nbits, rmin, rmax, -1);
        for (std::size_t i = 0; i < x.size(); ++i) {
          ASSERT_EQ(coding::bits_of(read[i]), coding::bits_of(x[i])) << nbits << " " << i;
        }
      }
    }
  }
}

TEST(Paczyn, ZeroBoundTakesTheSignOfTheFirstZero) {
  // A bound replaces the running one only when strictly beyond it, so a zero
  // bound is the first zero of the field, whatever zeros follow.
  const double nz = -0.0;
  // In the first case -0.0 replaces 1.0 as the minimum, and the 0.0 after it is not smaller, so
  // xmin keeps the negative sign.
  struct Case {
    std::vector<double> values;
    double xmin;
    double xmax;
  } cases[] = {
      {{1.0, 2.0, 3.0, 4.0, 5.0, nz, 0.0, 6.0, 7.0}, nz, 7.0},
      {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.0, nz, 7.0}, 0.0, 7.0},
      {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, nz}, nz, 9.0},
      {{-1.0, -2.0, -3.0, -4.0, 0.0, nz, -5.0, -6.0}, -6.0, 0.0},
      {{-1.0, -2.0, -3.0, -4.0, -6.0, nz, 0.0, -5.0}, -6.0, nz},
  };
  for (const Case& c : cases) {
    std::vector<double> x = c.values;
    std::vector<std::int64_t> pak(8, 0);
    double xmin = 1.0;
    double xmax = 1.0;
    paczyn(x, pak, static_cast<std::int64_t>(x.size()), 16, xmin, xmax, 1);
    // An ordinary comparison would accept either zero; the bits show which one was kept.
    EXPECT_EQ(coding::bits_of(xmin), coding::bits_of(c.xmin)) << c.values.size();
    EXPECT_EQ(coding::bits_of(xmax), coding::bits_of(c.xmax)) << c.values.size();
  }
  // All zeros: a constant field of the first zero's sign.
  for (double first : {0.0, nz}) {
    std::vector<double> x = {first, -first, 0.0, nz, nz, 0.0};
    std::vector<std::int64_t> pak(2, kJunk);
    double xmin = 1.0;
    double xmax = 1.0;
    paczyn(x, pak, 6, 16, xmin, xmax, 1);
    EXPECT_EQ(coding::bits_of(xmin), coding::bits_of(first));
    for (double v : x) EXPECT_EQ(coding::bits_of(v), coding::bits_of(first));
    EXPECT_EQ(pak, (std::vector<std::int64_t>{0, 0}));
  }
}

TEST(Paczyn, ConstantFieldClearsEveryPackedWord) {
  std::vector<double> x(9, 2.5);
  std::vector<std::int64_t> pak(4, kJunk);
  double xmin = 0.0;
  double xmax = 0.0;
  paczyn(x, pak, 9, 16, xmin, xmax, 1);
  // Nine values at four per word take three words. These are cleared although every code is 0, and
  // the fourth word keeps its junk.
  EXPECT_EQ(pak, (std::vector<std::int64_t>{0, 0, 0, kJunk}));
  EXPECT_EQ(xmin, 2.5);
  EXPECT_EQ(xmax, 2.5);
}

TEST(PaczynDeathTest, WidthOutsideTwoToThirtyTwoStopsBeforeAnyChange) {
  struct Case {
    std::int64_t nbits;
    std::int64_t status;
  } cases[] = {{33, -1}, {64, -1}, {1, -2}, {0, -2}};
  for (const Case& c : cases) {
    // The width is checked ahead of the direction, so packing and unpacking must stop alike.
    for (std::int64_t kind : {1, -1}) {
      PrintedLines printed;
      std::vector<double> x = {1.0, 2.0};
      std::vector<std::int64_t> pak = {0};
      double xmin = 0.0;
      double xmax = 0.0;
      EXPECT_EXIT(
          {
            printed.capture();
            paczyn(x, pak, 2, c.nbits, xmin, xmax, kind);
          },
          ExitedWithCode(134), "PACZYN -[12]: (more|fewer) than");
      // The pattern above accepts either status; the printed termination line pins down the exact
      // one. The stop happens in a child process, which is why capture() is called inside the
      // tested block.
      EXPECT_EQ(printed.lines(),
                std::vector<std::string>{testing::termination_line("PACZYN", c.status)})
          << c.nbits;
    }
  }
}

}  // namespace
}  // namespace topbin::fieldio
