#include "cmdline/ofappnd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "cmdline/test_support.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"

namespace topbin::cmdline {
namespace {

using testing::exists;
using testing::read_text;
using testing::write_text;

class OfappndTest : public WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    Start({"topbin"});
  }
};

// The routine's name (trailing blanks are no part of it), its kind word and
// what the file holds before; every open adds after the old content.
TEST_F(OfappndTest, OpensPositionedAfterTheOldContent) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file yet
  };
  const Case cases[] = {
      {"log", "first\n"},
      {"fresh", nullptr},
      {"padded   ", "old\n"},
  };
  for (const Case& c : cases) {
    const std::string file = std::string(c.name).substr(0, std::string(c.name).find(' '));
    SCOPED_TRACE(file);
    if (c.before != nullptr) write_text(file, c.before);
    std::int64_t ios = -1;
    ofappnd(7, c.name, "FORMATTED", ios);
    EXPECT_EQ(ios, 0);
    runtime::write_line(7, "added");
    runtime::close_unit(7);
    EXPECT_EQ(read_text(file), std::string(c.before != nullptr ? c.before : "") + "added\n");
  }
}

TEST_F(OfappndTest, UnformattedIsABinaryStream) {
  std::int64_t ios = -1;
  ofappnd(8, "records", "UNFORMATTED", ios);
  EXPECT_EQ(ios, 0);
  // A binary unit gives its reader; a text unit would stop the run.
  static_cast<void>(runtime::binary_reader(8));
  runtime::close_unit(8);
}

// A name that cannot be opened leaves the unit unconnected and reports the
// system's error number, in ios for the routine and in the status beneath it.
TEST_F(OfappndTest, AFailedOpenIsReportedNotStopped) {
  std::filesystem::create_directory("dir");
  std::int64_t ios = 0;
  ofappnd(7, "dir", "FORMATTED", ios);
  EXPECT_EQ(ios, EISDIR);
  EXPECT_FALSE(runtime::is_connected(7));

  const runtime::Status opened = open_appending(7, "no_such_dir/log", runtime::FileKind::text);
  EXPECT_TRUE(opened.is(runtime::Code::open_failed));
  EXPECT_EQ(opened.error(), ENOENT);
  EXPECT_EQ(opened.number(), 7);
  EXPECT_NE(opened.reason().find("no_such_dir/log"), std::string::npos) << opened.reason();
  EXPECT_FALSE(runtime::is_connected(7));
  EXPECT_FALSE(exists("no_such_dir"));
}

}  // namespace
}  // namespace topbin::cmdline
