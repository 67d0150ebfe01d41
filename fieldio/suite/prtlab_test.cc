#include "fieldio/suite/prtlab.h"

#include <gtest/gtest.h>

#include <array>

#include "fieldio/format/label_line.h"
#include "fieldio/suite/nc4to8.h"
#include "runtime/test_support.h"
#include "runtime/unit_table.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

TEST(Prtlab, LabelLineColumns) {
  struct Case {
    std::array<std::int64_t, 8> label;
    const char* line;
  };
  const std::int64_t grid = nc4to8("GRID");
  const std::int64_t temp = nc4to8("TEMP");
  const Case cases[] = {
      {{grid, 12, temp, 500, 128, 64, 0, 4},
       " GRID        12  TEMP       500     128      64       0       4"},
      // A 10-digit nstep touches the kind; level -1 ends in columns 30-31.
      {{grid, 1234567890, temp, -1, 128, 64, 0, 4},
       " GRID1234567890  TEMP        -1     128      64       0       4"},
      // Eleven digits fill the field with ten '*'; so does a 9-digit dim.
      {{grid, 12345678901, temp, -1000000000, 123456789, -9999999, 12345678, -2},
       " GRID**********  TEMP******************-999999912345678      -2"},
      // A kind word that is not a four-character word prints its first four
      // memory bytes as they are.
      {{0x44434241, 0, nc4to8("  -1"), 0, 0, 0, 0, 0},
       " ABCD         0    -1         0       0       0       0       0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label_line(c.label), c.line);
  }
}

TEST(Prtlab, PrintsOneLineOnUnitSix) {
  const runtime::PrintedLines printed;
  const std::array<std::int64_t, 8> label = {
      nc4to8("LABL"), 7, nc4to8("NAME"), 4294967295, 0, 0, 0, 1};
  printed.capture();
  prtlab(label);
  printed.release();
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " LABL         7  NAME4294967295       0       0       0       1");
  EXPECT_EQ(lines[0].size(), 63u);
}

}  // namespace
}  // namespace topbin::fieldio
