#include "fieldio/suite/lblchk.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "fieldio/format/label.h"
#include "fieldio/suite/nc4to8.h"
#include "runtime/test_support.h"
#include "runtime/unit_table.h"
#include "runtime/xit.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::array<std::int64_t, 8> label_of(const char* kind, std::int64_t dim1, std::int64_t dim2,
                                     std::int64_t npack) {
  return {nc4to8(kind), 0, nc4to8("NAME"), 1, dim1, dim2, 0, npack};
}

TEST(Lblchk, SizeTable) {
  struct Case {
    const char* kind;
    std::int64_t dim1, dim2, word8;
    std::int64_t nwds, data_words, npack;
  };
  const Case cases[] = {
      {"GRID", 128, 64, 1, 8192, 8192, 1},
      {"GRID", 128, 64, 0, 8192, 8192, 0},
      {"GRID", 128, 64, 2, 8192, 4098, 2},
      {"GRID", 128, 64, 3, 8192, 4098, 3},
      {"GRID", 128, 64, 4, 8192, 2050, 4},
      {"GRID", 128, 64, 5, 8192, 2050, 5},
      {"SPEC", 10, 1, 2, 20, 13, 2},
      {"LABL", 7, 9, 1, 10, 10, 1},
      {"LABL", 0, 0, 0, 10, 10, 0},
      // LABL never multiplies its dimensions, so absurd ones pass.
      {"LABL", kMax, kMax, 1, 10, 10, 1},
      {"FOUR", 3, 2, 0, 12, 12, 0},
      {"CHAR", 3, 1, 0, 3, 3, 0},
      // SPEC with one complex value: x = 1, one packed word.
      {"SPEC", 1, 1, 2, 2, 4, 2},
      // SPEC with no values: x = -1 gives no packed word.
      {"SPEC", 0, 0, 2, 0, 3, 2},
      // Negative densities size as their magnitude.
      {"GRID", 5, 1, -2, 5, 5, 2},
      // Values per word come from the bit width: 6 and 7 give 6, 13 and 16
      // give 16, 22 and 32 give 32.
      {"GRID", 7, 1, 6, 7, 4, 6},
      {"GRID", 7, 1, 7, 7, 4, 7},
      {"GRID", 33, 1, 13, 33, 5, 13},
      {"GRID", 33, 1, 16, 33, 5, 16},
      {"GRID", 33, 1, 22, 33, 4, 22},
      {"GRID", 33, 1, 32, 33, 4, 32},
      {"GRID", 33, 1, -32, 33, 4, 32},
      // Negative dimensions pass: -6 values, q = -3, no rounding up.
      {"GRID", -3, 2, 0, -6, -6, 0},
      {"GRID", -3, 2, 2, -6, -1, 2},
      // -7 values at 4 per word: q = -1, r = -3, (-3 + 3) / 4 = 0.
      {"GRID", -7, 1, 4, -7, 1, 4},
      // Large but representable.
      {"GRID", 2147483648, 2147483648, 4, 4611686018427387904, 2 + 1152921504606846976, 4},
      {"GRID", kMax - 8, 1, 1, kMax - 8, kMax - 8, 1},
  };
  for (const Case& c : cases) {
    const auto label = label_of(c.kind, c.dim1, c.dim2, c.word8);
    std::int64_t len = -99, nwds = -99, npack = -99;
    lblchk(len, nwds, npack, label);
    SCOPED_TRACE(::testing::Message()
                 << c.kind << " " << c.dim1 << "x" << c.dim2 << " npack " << c.word8);
    EXPECT_EQ(nwds, c.nwds);
    EXPECT_EQ(len - 8, c.data_words);
    EXPECT_EQ(npack, c.npack);
    EXPECT_EQ(label[7], c.word8);  // the label is not changed
  }
}

TEST(RecordSize, ValuesPerWord) {
  const std::int64_t expected[33] = {1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  10,
                                     12, 12, 16, 16, 16, 16, 20, 20, 20, 20, 20,
                                     32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32};
  for (std::int64_t npack = 0; npack <= 32; ++npack) {
    EXPECT_EQ(values_per_word(npack), expected[npack]) << npack;
  }
}

struct Rejected {
  std::array<std::int64_t, 8> label;
  std::int64_t status;
  const char* line;
};

TEST(LblchkDeathTest, RejectedLabelsPrintTheLabelAndStop) {
  const std::int64_t grid = nc4to8("GRID");
  const std::int64_t temp = nc4to8("TEMP");
  const std::int64_t four = nc4to8("FOUR");
  const Rejected cases[] = {
      {{grid, 12, temp, 500, 10, 5, 0, 33},
       -1,
       " GRID        12  TEMP   500    10     5     0    33"},
      {{grid, 12, temp, 500, 10, 5, 0, -33},
       -1,
       " GRID        12  TEMP   500    10     5     0   -33"},
      {{grid, 1, temp, -1, 10, 5, 1234567, kMin},
       -1,
       " GRID         1  TEMP    -1    10     5************"},
      // Product beyond 64 bits.
      {{grid, 0, temp, 0, 4294967296, 4294967296, 0, 1},
       -2,
       " GRID         0  TEMP     0************     0     1"},
      // Product fits, its doubling for a complex kind does not.
      {{four, 0, temp, 0, 4294967296, 1073741824, 0, 0},
       -2,
       " FOUR         0  TEMP     0************     0     0"},
      // Values fit, the record length (values + 8) does not.
      {{grid, 0, temp, 0, kMax - 7, 1, 0, 1},
       -2,
       " GRID         0  TEMP     0******     1     0     1"},
      // The most negative value count has no predecessor for SPEC packing.
      {{nc4to8("SPEC"), 0, temp, 0, kMin / 2, 1, 0, 2},
       -2,
       " SPEC         0  TEMP     0******     1     0     2"},
  };
  for (Rejected c : cases) {
    const std::string expected = c.line;
    const runtime::PrintedLines printed;
    std::int64_t len = 0, nwds = 0, npack = 0;
    EXPECT_EXIT(
        {
          printed.capture();
          lblchk(len, nwds, npack, c.label);
        },
        ::testing::ExitedWithCode(134), "");
    const auto lines = printed.lines();
    ASSERT_EQ(lines.size(), 2u) << expected;
    EXPECT_EQ(lines[0], expected);
    EXPECT_EQ(lines[0].size(), 51u);
    EXPECT_EQ(lines[1], runtime::termination_line("LBLCHK", c.status));
  }
}

}  // namespace
}  // namespace topbin::fieldio
