#include "cmdline/dirtst.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "cmdline/test_support.h"

namespace topbin::cmdline {
namespace {

using testing::Exists;
using testing::WriteFile;

// Puts the stand-in chkfldr first on PATH for the duration of a test.
class DirtstTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Start({"topbin"});
    const char* path = getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    setenv("PATH", (std::string(CHKFLDR_STUB_DIR) + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    TempDirTest::TearDown();
  }

  // `name` as a 128-character argument slot.
  static std::string Slot(const std::string& name) {
    return name + std::string(128 - name.size(), ' ');
  }

 private:
  std::string old_path_;
};

TEST_F(DirtstTest, PlainFileIsNoDirectory) {
  WriteFile("plain.fld", "data");
  Flag ldir = kTrue;
  std::int64_t lendir = 0;
  std::string dirnam = "previous";
  dirtst(Slot("plain.fld"), ldir, lendir, dirnam);
  EXPECT_EQ(ldir, kFalse);
  EXPECT_EQ(lendir, 9);
  EXPECT_EQ(dirnam, "previous");
  EXPECT_FALSE(Exists(".tmp_dirtst"));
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
  EXPECT_FALSE(Exists(".tmp_dirtst"));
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
  EXPECT_FALSE(Exists("hacked"));
  EXPECT_FALSE(Exists("hacked2"));
  EXPECT_FALSE(Exists(".tmp_dirtst"));

  WriteFile("plain; touch hacked3", "x");
  dirtst(Slot("plain; touch hacked3"), ldir, lendir, dirnam);
  EXPECT_EQ(ldir, kFalse);
  EXPECT_EQ(lendir, 20);
  EXPECT_FALSE(Exists("hacked3"));
}

}  // namespace
}  // namespace topbin::cmdline
