/*
 * Compares the statistics line and the text lines with their exact expected characters. Most
 * statistics cases run field_stats and stats_line together from a table of values, while one fills
 * FieldStats by hand to reach a count too large for real data. The text cases feed words straight
 * to append_text_lines.
 */
#include "fldinfo/field_summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace topbin::fldinfo {
namespace {

struct StatsCase {
  const char* what;
  std::vector<double> values;
  const char* line;
};

// In the first case 1.0E38 is left out, so the mean is (1.0 + 2.0 + 4.5) / 3 = 2.5. In the second
// the sum is about 2.000048E38, far too large for -3.0 to show, and a third of it prints as
// 6.666826667E+37.
TEST(StatsLine, ExactColumns) {
  const StatsCase cases[] = {
      {"missing values take no part",
       {1.0, 2.0, 1.0E38, 4.5},
       " N=         3 MISSING=         1 MIN=  1.000000000E+00 MAX=  4.500000000E+00 MEAN=  "
       "2.500000000E+00"},
      // 1.00005E38 lies 5E33 away and 9.99998E37 2E32 away from 1.E38: present;
      // 9.999995E37 lies 5E31 away: missing.
      {"missing means within 1.E32 of 1.E38",
       {9.999995E37, 9.99998E37, -3.0, 1.00005E38},
       " N=         3 MISSING=         1 MIN= -3.000000000E+00 MAX=  1.000050000E+38 MEAN=  "
       "6.666826667E+37"},
      {"no present value",
       {1.0E38, 1.0E38},
       " N=         0 MISSING=         2 MIN=             NONE MAX=             NONE MEAN=        "
       "     NONE"},
      {"no value at all",
       {},
       " N=         0 MISSING=         0 MIN=             NONE MAX=             NONE MEAN=        "
       "     NONE"},
      {"three-digit exponents fill the width",
       {-1.5E-300, 2.0E300},
       " N=         2 MISSING=         0 MIN=-1.500000000E-300 MAX= 2.000000000E+300 MEAN= "
       "1.000000000E+300"},
      // Added in index order 1E17 + 1 rounds back to 1E17, so the mean is 0;
      // any other order gives 1/3.
      {"sum in index order",
       {1.0E17, 1.0, -1.0E17},
       " N=         3 MISSING=         0 MIN= -1.000000000E+17 MAX=  1.000000000E+17 MEAN=  "
       "0.000000000E+00"},
      {"one value",
       {-0.25},
       " N=         1 MISSING=         0 MIN= -2.500000000E-01 MAX= -2.500000000E-01 MEAN= "
       "-2.500000000E-01"},
  };
  for (const StatsCase& c : cases) {
    const std::string line = stats_line(field_stats(c.values));
    EXPECT_EQ(line, c.line) << c.what;
    // Guards the table as well: an expected line typed with a column too many or too few fails
    // here even if the output matches it.
    EXPECT_EQ(line.size(), 99u) << c.what;
  }
}

TEST(StatsLine, CountsWiderThanTheFieldFillWithStars) {
  FieldStats s;
  // Eleven digits do not fit the width of 10, so ten stars appear and the columns after them stay
  // in place. The sum equals the count, which makes the mean exactly 1.
  s.present = 12345678901;
  s.missing = 7;
  s.min = 1.0;
  s.max = 1.0;
  s.sum = 12345678901.0;
  EXPECT_EQ(stats_line(s),
            " N=********** MISSING=         7 MIN=  1.000000000E+00 MAX=  1.000000000E+00 MEAN=  "
            "1.000000000E+00");
}

struct TextCase {
  const char* what;
  std::vector<std::int64_t> words;
  const char* lines;
};

TEST(TextLines, MemoryFormWordsReadInOrder) {
  // "ABCDEFGH" in memory form: 'A' (0x41) is the lowest byte.
  constexpr std::int64_t kAtoH = 0x4847464544434241;
  // Read from the lowest byte up: 0x49 is 'I', 0x4A is 'J', and six 0x20 bytes are blanks.
  constexpr std::int64_t kIJ = 0x2020202020204A49;  // "IJ      "
  constexpr std::int64_t kBlanks = 0x2020202020202020;
  // Ten words of 8 characters fill one line of 80 exactly, so the eleventh must start a second
  // line.
  std::vector<std::int64_t> eleven(10, kAtoH);
  eleven.push_back(kIJ);
  const std::string ten_ah =
      " ABCDEFGHABCDEFGHABCDEFGHABCDEFGHABCDEFGHABCDEFGHABCDEFGHABCDEFGHABCDEFGHABCDEFGH";
  const TextCase cases[] = {
      {"trailing blanks dropped", {kAtoH, kIJ}, " ABCDEFGHIJ\n"},
      {"inner blanks kept", {kIJ, kAtoH}, " IJ      ABCDEFGH\n"},
      {"all blank", {kBlanks, kBlanks}, " \n"},
      {"no word", {}, ""},
  };
  for (const TextCase& c : cases) {
    // A fresh string for each case, since the function appends to what is already there.
    std::string out;
    append_text_lines(out, c.words);
    EXPECT_EQ(out, c.lines) << c.what;
  }
  // 88 characters: a full line of 80, then the rest.
  std::string out;
  append_text_lines(out, eleven);
  EXPECT_EQ(out, ten_ah + "\n IJ\n");
}

}  // namespace
}  // namespace topbin::fldinfo
