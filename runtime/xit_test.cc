/*
 * Checks the ends of a run in two ways: the line builders are called directly and compared byte
 * for byte, while the calls that leave the process run in a child under EXPECT_EXIT. The child
 * sends its listing to a file, which the parent reads after the exit to compare with the expected
 * lines. Exit status and standard error are matched by EXPECT_EXIT itself.
 */
#include "runtime/xit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/startup.h"
#include "runtime/test_support.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "testing/temp_dir.h"

namespace topbin::runtime {
namespace {

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// The long name is cut to VERYLONG and meets the fill without a blank. -123456789 needs ten
// columns, so its 8-column field is all stars. -100 and -101 are both starred, since the fill
// follows the sign alone and not the exit status.
TEST(TerminationLine, ByteForByte) {
  struct Case {
    const char* name;
    std::int64_t n;
    std::string want;
  } cases[] = {
      {"TOPBIN", 0, "0" + repeat('-', 8) + "  END  TOPBIN  " + repeat('-', 72) + "       0"},
      {"TOPBIN", 5, "0" + repeat('-', 8) + "  END  TOPBIN  " + repeat('-', 72) + "       5"},
      {"TOPBIN", -1, "0" + repeat('*', 8) + "  END  TOPBIN  " + repeat('*', 72) + "      -1"},
      {"TOPBIN", -2, "0" + repeat('*', 8) + "  END  TOPBIN  " + repeat('*', 72) + "      -2"},
      {"JCLPNT", -100, "0" + repeat('*', 8) + "  END  JCLPNT  " + repeat('*', 72) + "    -100"},
      {"JCLPNT", -101, "0" + repeat('*', 8) + "  END  JCLPNT  " + repeat('*', 72) + "    -101"},
      {"RECGET", -123456789,
       "0" + repeat('*', 8) + "  END  RECGET  " + repeat('*', 72) + repeat('*', 8)},
      {"VERYLONGNAME", 0, "0" + repeat('-', 8) + "  END  VERYLONG" + repeat('-', 72) + "       0"},
  };
  for (const Case& c : cases) {
    std::string line = termination_line(c.name, c.n);
    EXPECT_EQ(line.size(), 104u);
    EXPECT_EQ(line, c.want) << c.name << " " << c.n;
  }
}

// Runs xit in a child with the listing on a file; listing() is its content.
class XitExit : public ::testing::Test {
 protected:
  std::string listing() const { return printed_.text(); }
  void capture() const {
    init_streams();
    printed_.capture();
  }
  // Call this only inside EXPECT_EXIT, because xit would otherwise end the test program itself.
  void run_xit(const char* name, std::int64_t n) {
    capture();
    xit(name, n);
  }
  PrintedLines printed_;
};

TEST_F(XitExit, StatusFollowsFromTheNumber) {
  struct Case {
    std::int64_t n;
    int status;
    bool notice;
  } cases[] = {{0, 0, false},     {5, 0, false},    {-1, 134, true},       {-2, 134, true},
               {-100, 134, true}, {-101, 0, false}, {-123456789, 0, false}};
  for (const Case& c : cases) {
    // The pattern ^$ matches only empty text, so a normal end must leave standard error silent.
    const char* notice = c.notice ? "run aborted" : "^$";
    EXPECT_EXIT(run_xit("TOPBIN", c.n), ::testing::ExitedWithCode(c.status), notice) << c.n;
    // The child wrote this listing, so the parent finds the line only if it reached the file
    // before the exit.
    EXPECT_EQ(listing(), termination_line("TOPBIN", c.n) + "\n") << c.n;
  }
}

TEST_F(XitExit, EarlierOutputIsFlushedBeforeTheLine) {
  auto body = [&] {
    capture();
    write_line(kListingUnit, " FIRST");
    xit("TOPBIN", -1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(134), "run aborted");
  EXPECT_EQ(listing(), " FIRST\n" + termination_line("TOPBIN", -1) + "\n");
}

TEST_F(XitExit, AStopSaysWhyOnStandardError) {
  auto body = [&] {
    capture();
    xit("JCLPNT", -4, "in.fld and ./in.fld name the same file");
  };
  // Anchors at both ends make this one line the whole of standard error; the part before the first
  // colon stands for the program name.
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(134),
              "^[^:\n]+: JCLPNT -4: in.fld and ./in.fld name the same file\n$");
  EXPECT_EQ(listing(), termination_line("JCLPNT", -4) + "\n");
  EXPECT_EQ(stop_reason_line("TOPBIN", -1, "no card"),
            std::string(program_name()) + ": TOPBIN -1: no card");
}

// Status 70 tells this end apart from the stops of xit, which leave with 134, and the text appears
// without the program name in front.
TEST(InternalError, PrintsTheTextAndFails) {
  EXPECT_EXIT(internal_error("REVERSE CALLED WITH INVALID NBYTES"), ::testing::ExitedWithCode(70),
              "^REVERSE CALLED WITH INVALID NBYTES\n$");
}

}  // namespace
}  // namespace topbin::runtime
