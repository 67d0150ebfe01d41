/*
 * Runs capture_cards on real files in the working directory and checks how it divides the deck
 * between unit 5 and the next program. A test writes "Input_Cards", captures, and then either
 * reads the cards through unit 5 or closes the unit and compares the text of the files. The
 * capture leaves unit 5 open, so the tests close it before they read "Ftn_Unit_5" or capture
 * again. The last test makes the rename fail and expects the process to exit with the deck
 * untouched.
 */
#include "cmdline/card_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmdline/test_support.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "testing/listing_lines.h"
#include "testing/temp_dir.h"

namespace topbin::cmdline {
namespace {

using testing::card_line;
using testing::exists;
using testing::read_text;
using testing::write_text;

class CardCaptureTest : public WorkDirTest {
 protected:
  // The override replaces the base set-up, so that is called explicitly, before Start.
  void SetUp() override {
    WorkDirTest::SetUp();
    Start({"topbin"});
  }

  // The lines that unit 5 delivers from where it stands to its end.
  static std::vector<std::string> ReadUnit5() {
    // Reading begins without a rewind, so a capture that left unit 5 anywhere but at its first
    // card would show up as missing lines. Any status other than ok ends the loop.
    std::vector<std::string> lines;
    std::string line;
    while (runtime::read_line(5, line).ok()) lines.push_back(line);
    return lines;
  }
};

const std::string kBlanks77(77, ' ');
const std::string kBlanks79(79, ' ');

// The first capture finds a separator and renames "Scratch" over the deck, so "Scratch" is gone.
// The second finds none, so it empties the deck and leaves behind the "Scratch" it created on
// opening.
TEST_F(CardCaptureTest, SectionGoesToUnit5AndTheRestStaysForTheNextProgram) {
  write_text("Input_Cards", "A\nB\n*EOR\nC\nD\n");

  capture_cards();
  EXPECT_EQ(ReadUnit5(), (std::vector<std::string>{"A" + kBlanks79, "B" + kBlanks79}));
  runtime::close_unit(5);
  EXPECT_EQ(read_text("Ftn_Unit_5"), "A" + kBlanks79 + "\nB" + kBlanks79 + "\n");
  EXPECT_EQ(read_text("Input_Cards"), "C" + kBlanks79 + "\nD" + kBlanks79 + "\n");
  EXPECT_FALSE(exists("Scratch"));

  // The next program of the job gets C and D; no separator is left.
  capture_cards();
  EXPECT_EQ(ReadUnit5(), (std::vector<std::string>{"C" + kBlanks79, "D" + kBlanks79}));
  runtime::close_unit(5);
  EXPECT_EQ(read_text("Ftn_Unit_5"), "C" + kBlanks79 + "\nD" + kBlanks79 + "\n");
  EXPECT_EQ(read_text("Input_Cards"), "");
  EXPECT_TRUE(exists("Scratch"));
  EXPECT_EQ(read_text("Scratch"), "");
}

struct DeckCase {
  const char* what;
  std::string deck;
  std::string section;  // expected "Ftn_Unit_5"
  std::string rest;     // expected "Input_Cards" afterwards
  // True for the decks without a separator, since only a separator leads to the rename.
  bool scratch_remains;

  // Makes a failure show the case's name instead of the raw bytes of the struct.
  friend void PrintTo(const DeckCase& c, std::ostream* os) { *os << c.what; }
};

class CardDeckTest : public CardCaptureTest, public ::testing::WithParamInterface<DeckCase> {};

TEST_P(CardDeckTest, SplitsAtTheFirstSeparator) {
  const DeckCase& c = GetParam();
  write_text("Input_Cards", c.deck);
  capture_cards();
  runtime::close_unit(5);
  EXPECT_EQ(read_text("Ftn_Unit_5"), c.section);
  EXPECT_EQ(read_text("Input_Cards"), c.rest);
  EXPECT_EQ(exists("Scratch"), c.scratch_remains);
}

// A 100-character line and its first 80 characters.
const std::string k100First80 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh";
// The literals join at column 80, so the 20 characters of the second are what the cut removes.
const std::string k100 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh"
    "ijKLMNOPQRSTUVWXYZ01";

// Separators count only from column 1 and in capitals; "+W 0" is padded first, so its column 5 is
// a blank, not "0". Only the first separator splits: "*EOR2" after it is copied as a card, 5
// characters plus 75 blanks. The case names become test names, hence no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Decks, CardDeckTest,
    ::testing::Values(
        DeckCase{"plus_w_separator", "A\n+W 00\nC\n", "A" + kBlanks79 + "\n",
                 "C" + kBlanks79 + "\n", false},
        DeckCase{
            "separators_with_text_after", "A\n+W 00 NEXT\nC\n*EOR2\nD\n", "A" + kBlanks79 + "\n",
            "C" + kBlanks79 + "\n*EOR2" + std::string(75, ' ') + "\nD" + kBlanks79 + "\n", false},
        DeckCase{"lookalikes_are_cards", " *EOR\n*eor\n+W 0\n+w 00\n",
                 " *EOR" + std::string(75, ' ') + "\n*eor" + std::string(76, ' ') + "\n+W 0" +
                     std::string(76, ' ') + "\n+w 00" + std::string(75, ' ') + "\n",
                 "", true},
        DeckCase{"separator_first", "*EOR\nC\n", "", "C" + kBlanks79 + "\n", false},
        DeckCase{"separator_last", "A\n*EOR\n", "A" + kBlanks79 + "\n", "", false},
        DeckCase{"long_and_short_lines", k100 + "\nabc\n*EOR\n" + k100 + "\nxyz",
                 k100First80 + "\nabc" + kBlanks77 + "\n", k100First80 + "\nxyz" + kBlanks77 + "\n",
                 false},
        DeckCase{"empty_deck", "", "", "", true}),
    [](const ::testing::TestParamInfo<DeckCase>& info) { return std::string(info.param.what); });

// Opening creates each absent file, and an empty deck has no separator, so no rename takes
// "Scratch" away.
TEST_F(CardCaptureTest, AbsentDeckLeavesThreeEmptyFiles) {
  capture_cards();
  std::string line;
  EXPECT_TRUE(runtime::read_line(5, line).is(runtime::Code::end));
  runtime::close_unit(5);
  for (const char* name : {"Ftn_Unit_5", "Input_Cards", "Scratch"}) {
    ASSERT_TRUE(exists(name)) << name;
    EXPECT_EQ(read_text(name), "") << name;
  }
}

// The old text is 290 bytes and the new section 81, so without truncation the rest would survive.
// A tail in "Scratch" would appear in "Input_Cards" after the rename.
TEST_F(CardCaptureTest, OldLongerFilesKeepNothingOfTheirContent) {
  const std::string old = "OLD CARD 1\nOLD CARD 2\nOLD CARD 3\nOLD CARD 4\n" + k100 + "\n";
  write_text("Ftn_Unit_5", old + old);
  write_text("Scratch", old + old);
  write_text("Input_Cards", "N\n*EOR\nR\n");
  capture_cards();
  runtime::close_unit(5);
  EXPECT_EQ(read_text("Ftn_Unit_5"), "N" + kBlanks79 + "\n");
  EXPECT_EQ(read_text("Input_Cards"), "R" + kBlanks79 + "\n");
}

// With the working directory not writable the rename must fail; the files
// themselves stay writable.  The capture runs as an unprivileged user, so
// that the directory's permissions hold even when the tests run as root.
TEST_F(CardCaptureTest, FailedRenameStopsTheRunAndKeepsTheDeck) {
  write_text("Input_Cards", "A\n*EOR\nC\n");
  // Both files must exist beforehand: in a read-only directory they could not be created, and the
  // capture would stop before it reached the rename.
  write_text("Ftn_Unit_5", "");
  write_text("Scratch", "");
  for (const char* name : {"Input_Cards", "Ftn_Unit_5", "Scratch"}) ASSERT_EQ(chmod(name, 0666), 0);
  ASSERT_EQ(chmod(".", 0555), 0);
  if (getuid() == 0) {
    // The capture runs in this process's working directory, which needs no
    // search permission above it; only the switch itself can be refused.
    const pid_t pid = fork();
    // The switch is tried in a child first, so that this process keeps its root identity and can
    // still restore the directory or skip.
    if (pid == 0) _exit(::topbin::testing::become_other_user() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // GTEST_SKIP returns from the test, so the permissions are restored before it.
      ASSERT_EQ(chmod(".", 0755), 0);
      GTEST_SKIP() << "the system refuses the switch to uid " << ::topbin::testing::kOtherUser;
    }
  }
  // The block runs in a child process, so neither the switch of user nor the exit affects this
  // one. Status 99 differs from the expected 2, so a failed switch cannot pass for a failed
  // rename.
  EXPECT_EXIT(
      {
        if (getuid() == 0 && !::topbin::testing::become_other_user()) _exit(99);
        capture_cards();
      },
      ::testing::ExitedWithCode(2), "Scratch.*Input_Cards");
  ASSERT_EQ(chmod(".", 0755), 0);
  // The cards are still unpadded and the separator is present, which shows that the deck was read
  // but not rewritten.
  EXPECT_EQ(read_text("Input_Cards"), "A\n*EOR\nC\n");
}

}  // namespace
}  // namespace topbin::cmdline
