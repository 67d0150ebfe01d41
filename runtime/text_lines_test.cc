#include "runtime/text_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"
#include "runtime/unit_table.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::runtime {
namespace {

using testing::read_text;
using testing::write_text;

class TextLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { init_streams(); }
  void TearDown() override {
    // Some tests leave text that cannot be written; that is theirs to check.
    static_cast<void>(flush_close_all());
    init_streams();
  }
  testing::TempDir dir_{"text_lines_test"};
  std::string path_ = dir_.file("f");
};

TEST_F(TextLinesTest, TextLinesPositioningAndTruncation) {
  open_unit(5, path_, FileKind::text);
  write_line(5, "FIRST");
  write_line(5, "SECOND");
  write_line(5, "THIRD");
  rewind_unit(5);
  std::string line;
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, "FIRST");
  truncate_here(5);
  EXPECT_TRUE(read_line(5, line).is(Code::end));
  close_unit(5);
  EXPECT_EQ(read_text(path_), "FIRST\n");

  write_text(path_, "old\nlast without end");
  open_unit(6, path_, FileKind::text, /*at_end=*/true);
  write_line(6, "new");
  close_unit(6);
  EXPECT_EQ(read_text(path_), "old\nlast without endnew\n");
  open_unit(5, path_, FileKind::text);
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, "old");
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, "last without endnew");
  EXPECT_TRUE(read_line(5, line).is(Code::end));
}

TEST_F(TextLinesTest, OverlongLineIsCutNotHeldWhole) {
  write_text(path_, std::string(3 << 20, 'x') + "\nnext\n");
  open_unit(5, path_, FileKind::text);
  std::string line;
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, std::string(1 << 16, 'x'));
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, "next");
  EXPECT_TRUE(read_line(5, line).is(Code::end));
}

// Line ends: a CR just before the LF, or ending the file, is part of the line
// end; a CR anywhere else is a character of the line.
struct LineEndCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(TextLinesTest, CarriageReturnBeforeTheLineFeedIsPartOfTheLineEnd) {
  const LineEndCase cases[] = {
      {"lf", "A\nB\n", {"A", "B"}},
      {"crlf", "A\r\nB\r\n", {"A", "B"}},
      {"crlf_last_line_without_end", "A\r\nB", {"A", "B"}},
      {"cr_ends_the_file", "A\r\nB\r", {"A", "B"}},
      {"lone_cr_at_the_end", "A\n\r", {"A", ""}},
      {"empty_crlf_line", "\r\nB\r\n", {"", "B"}},
      {"cr_inside_the_line", "A\rB\r\n", {"A\rB"}},
      {"two_crs_keep_one", "A\r\r\n", {"A\r"}},
      {"cr_alone_is_no_line_end", "A\rB", {"A\rB"}},
  };
  for (const LineEndCase& c : cases) {
    write_text(path_, c.bytes);
    open_unit(5, path_, FileKind::text);
    std::vector<std::string> got;
    std::string line;
    while (read_line(5, line).ok()) got.push_back(line);
    close_unit(5);
    EXPECT_EQ(got, c.lines) << c.what;
  }
}

// A CR LF line end that falls across the boundary of the 1 MiB read buffer,
// and a line cut at 65536 bytes whose last kept byte is a CR: that CR is a
// character of the line, not its end.
TEST_F(TextLinesTest, CarriageReturnAtBufferAndCutBoundaries) {
  // The CR of "A\r\n" is the last byte of the first buffer, its LF the first
  // byte of the next.
  write_text(path_, std::string((1 << 20) - 3, 'x') + "\nA\r\nnext\r\n");
  open_unit(5, path_, FileKind::text);
  std::string line;
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, std::string(1 << 16, 'x'));
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, "A");
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, "next");
  close_unit(5);

  const std::string kept = std::string((1 << 16) - 1, 'y') + "\r";
  write_text(path_, kept + "zz\r\nlast\r\n");
  open_unit(5, path_, FileKind::text);
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, kept);
  ASSERT_TRUE(read_line(5, line).ok());
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(read_line(5, line).is(Code::end));
}

TEST(VisibleText, ControlCharactersAreShownAsEscapes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"  12A", "  12A"},       {"12\r", "12\\r"},
      {"1\t2", "1\\t2"},        {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[0m", "\\x1b[0m"},  {"\x7f", "\\x7f"},
      {"\x1f", "\\x1f"},        {"a\\r", "a\\\\r"},
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_text(c.text), c.shown) << c.shown;
}

TEST_F(TextLinesTest, OpeningCreatesAnAbsentFileAndKeepsAnExistingOne) {
  open_unit(1, path_, FileKind::binary);
  close_unit(1);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  write_text(path_, "keep");
  open_unit(1, path_, FileKind::binary);
  close_unit(1);
  EXPECT_EQ(read_text(path_), "keep");
}

}  // namespace
}  // namespace topbin::runtime
