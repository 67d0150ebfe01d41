/*
 * Pins the exact columns of the printed output, blank by blank. append_int() is checked on its own
 * first, then whole lines are built by chaining calls on a ListLine. The lines are compared
 * through rendered() and end() is never called, so unit 6 is only a number here and nothing is
 * written to it.
 */
#include "runtime/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace topbin::runtime {
namespace {

// The sign counts as a column: -9999 just fits in 5, -99999 does not. The 64-bit minimum has 19
// digits and a sign, so it fills 20 columns exactly and turns to stars in 19.
TEST(AppendInt, RightAlignsAndStarsWhatDoesNotFit) {
  struct Case {
    std::int64_t v;
    int width;
    const char* want;
  } cases[] = {
      {0, 8, "       0"},
      {-1, 10, "        -1"},
      {1234567890, 10, "1234567890"},
      {12345678901, 10, "**********"},
      {-123456789, 8, "********"},
      {-12345678, 9, "-12345678"},
      {99999, 5, "99999"},
      {-9999, 5, "-9999"},
      {-99999, 5, "*****"},
      {std::numeric_limits<std::int64_t>::min(), 20, "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::min(), 19, "*******************"},
  };
  for (const Case& c : cases) {
    // The text already in the line must survive, which shows that the field is appended and does
    // not replace it.
    std::string s = "x";
    append_int(s, c.v, c.width);
    EXPECT_EQ(s, std::string("x") + c.want) << c.v << " in " << c.width;
  }
}

// Where a text brings its own leading blank, two blanks appear in the result: the one text() adds
// at the start of a line or after a number, and the one in the text.
TEST(ListLine, ParameterLineLayouts) {
  // Read count: text, integer, text.
  EXPECT_EQ(ListLine(6).text("READ IN").integer(7).text(" INPUT PARAMETERS.").rendered(),
            " READ IN                     7  INPUT PARAMETERS.\n");
  // Use count.
  EXPECT_EQ(ListLine(6).text("USING").integer(1).text(" NONZERO INPUT PARAMETERS.").rendered(),
            " USING                     1  NONZERO INPUT PARAMETERS.\n");
  // Complete-only flag.
  EXPECT_EQ(ListLine(6).text(" SAVE ONLY COMPLETE BINS =").flag(true).rendered(),
            "  SAVE ONLY COMPLETE BINS = T\n");
  // Sum line.
  EXPECT_EQ(ListLine(6).text(" SUM OF ALL CHUNKS =").integer(365).rendered(),
            "  SUM OF ALL CHUNKS =                   365\n");
  // A lengths line with no value holds the text alone.
  EXPECT_EQ(ListLine(6).text(" CHUNK LENGTH(S) =").rendered(), "  CHUNK LENGTH(S) =\n");
}

TEST(ListLine, LengthsWrapTwoThenThreePerLine) {
  ListLine line(6);
  line.text(" CHUNK LENGTH(S) =");
  for (int v : {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}) line.integer(v);
  // Only the 20 blanks; with a two-digit value behind them they make one 22-column field.
  const std::string v22 = std::string(20, ' ');
  // The text takes 19 columns with its blank, so two fields reach 63 and a third would need 85.
  // Later lines start empty and hold three fields, 66 columns, as a fourth would need 88.
  EXPECT_EQ(line.rendered(),
            "  CHUNK LENGTH(S) =" + v22 + "31" + v22 + "28\n" +  //
                v22 + "31" + v22 + "30" + v22 + "31\n" +         //
                v22 + "30" + v22 + "31" + v22 + "31\n" +         //
                v22 + "30" + v22 + "31" + v22 + "30\n" +         //
                v22 + "31\n");
}

// In the second case " X" and three integers take 2 + 66 = 68 columns, and a fourth would reach
// 90.
TEST(ListLine, WarningLineAndValueTooWideForTheRest) {
  EXPECT_EQ(ListLine(6).text("***WARNING: LAST CHUNK IS INCOMPLETE: NR=").integer(1).rendered(),
            " ***WARNING: LAST CHUNK IS INCOMPLETE: NR=                     1\n");
  // An integer that needs 22 columns when 16 are left starts the next line.
  EXPECT_EQ(ListLine(6).text("X").integer(-5).integer(6).integer(7).integer(8).rendered(),
            " X" + std::string(20, ' ') + "-5" + std::string(21, ' ') + "6" + std::string(21, ' ') +
                "7\n" + std::string(21, ' ') + "8\n");
  // A text after an integer gets one blank; two texts in a row get nothing.
  EXPECT_EQ(ListLine(6).integer(3).text("A").text("B").rendered(), std::string(21, ' ') + "3 AB\n");
}

}  // namespace
}  // namespace topbin::runtime
