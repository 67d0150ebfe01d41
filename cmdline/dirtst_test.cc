#include "cmdline/dirtst.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "cmdline/test_support.h"
#include "runtime/exit_status.h"

namespace topbin::cmdline {
namespace {

using testing::exists;
using testing::write_text;

// Puts the stand-in chkfldr first on PATH for the duration of a test.
class DirtstTest : public WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    Start({"topbin"});
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (std::string(CHKFLDR_STUB_DIR) + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    WorkDirTest::TearDown();
  }

  // `name` as a 128-character argument slot.
  static std::string Slot(const std::string& name) {
    return name + std::string(128 - name.size(), ' ');
  }

 private:
  std::string old_path_;
};

// An answer file left by an earlier run is removed before chkfldr starts:
// for a plain file chkfldr writes nothing, so a stale line must not be taken
// for its answer.
TEST_F(DirtstTest, PlainFileIsNoDirectoryWithOrWithoutAStaleAnswerFile) {
  write_text("plain.fld", "data");
  for (const bool stale : {false, true}) {
    if (stale) write_text(".tmp_dirtst", "old_directory\n");
    Flag ldir = kTrue;
    std::int64_t lendir = 0;
    std::string dirnam = "previous";
    dirtst(Slot("plain.fld"), ldir, lendir, dirnam);
    EXPECT_EQ(ldir, kFalse) << stale;
    EXPECT_EQ(lendir, 9) << stale;
    EXPECT_EQ(dirnam, "previous") << stale;
    EXPECT_FALSE(exists(".tmp_dirtst")) << stale;
  }
}

TEST_F(DirtstTest, DirectoryGivesTheAnswerLineAndRemovesTheAnswerFile) {
  std::filesystem::create_directory("grids");
  Flag ldir = kFalse;
  std::int64_t lendir = 0;
  std::string dirnam;
  dirtst(Slot("grids"), ldir, lendir, dirnam);
  EXPECT_EQ(ldir, kTrue);
  EXPECT_EQ(lendir, 5);
  EXPECT_EQ(dirnam, "grids" + std::string(123, ' '));
  EXPECT_FALSE(exists(".tmp_dirtst"));
}

// A shell would split this name, expand the variable and run the commands
// after ";" and inside "$(...)"; chkfldr must receive it unaltered.
TEST_F(DirtstTest, NameWithBlanksAndShellCharactersArrivesUnaltered) {
  const std::string odd = "my dir; touch hacked $(touch hacked2) `x` $HOME 'q\" *&|<>";
  std::filesystem::create_directory(odd);
  Flag ldir = kFalse;
  std::int64_t lendir = 0;
  std::string dirnam;
  dirtst(Slot(odd), ldir, lendir, dirnam);
  EXPECT_EQ(ldir, kTrue);
  EXPECT_EQ(dirnam, odd + std::string(128 - odd.size(), ' '));
  EXPECT_EQ(lendir, static_cast<std::int64_t>(odd.size()));
  EXPECT_FALSE(exists("hacked"));
  EXPECT_FALSE(exists("hacked2"));
  EXPECT_FALSE(exists(".tmp_dirtst"));

  write_text("plain; touch hacked3", "x");
  dirtst(Slot("plain; touch hacked3"), ldir, lendir, dirnam);
  EXPECT_EQ(ldir, kFalse);
  EXPECT_EQ(lendir, 20);
  EXPECT_FALSE(exists("hacked3"));
}

// A checker that cannot be started is a stop with the system's reason, not
// the answer "no directory" (which would send a directory to the open).
TEST_F(DirtstTest, CheckerThatCannotBeStartedStopsTheRun) {
  std::filesystem::create_directory("grids");
  std::filesystem::create_directory("bin_missing");
  std::filesystem::create_directory("bin_not_executable");
  write_text("bin_not_executable/chkfldr", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions("bin_not_executable/chkfldr", std::filesystem::perms::owner_read);
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {
      {"bin_missing", "No such file or directory"},
      {"bin_not_executable", "Permission denied"},
  };
  for (const auto& c : cases) {
    setenv("PATH", (dir_ / c.path).c_str(), 1);
    Flag ldir = kFalse;
    std::int64_t lendir = 0;
    std::string dirnam;
    EXPECT_EXIT(
        dirtst(Slot("grids"), ldir, lendir, dirnam),
        ::testing::ExitedWithCode(runtime::kExitStreamFailure),
        std::string("^topbin: cannot start the directory checker chkfldr: ") + c.reason + "\n$")
        << c.path;
  }
}

}  // namespace
}  // namespace topbin::cmdline
