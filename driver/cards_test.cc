/*
 * Checks the card rules from the single card up to the whole run. parse_card, card_oddities and
 * oddity_warning are called on strings, parse_deck on lines held in memory by DeckLines, and
 * read_cards on real files through the ReadCards fixture, which compares the printed listing
 * character by character. Most tests walk a table of cases and give each deck a fresh ChunkCards.
 * Runs that are expected to end the program, or whose standard error is examined, go through
 * EXPECT_EXIT, which executes them in a child process.
 */
#include "driver/cards.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/exit_status.h"
#include "runtime/unit_table.h"
#include "testing/listing_lines.h"
#include "testing/temp_dir.h"

namespace topbin::driver {
namespace {

using testing::card;
using testing::card_text;
using testing::v22;

// Cards are put together from ten free columns and ten-column pieces, so a field's place can be
// counted. In the fourth case "1 2       " reads as 12, "  -  4    " as -4, and the blank fourth
// piece as 0. In the sixth, 70 blanks lead to field 7, whose 9 stands in column 80, and JUNK
// starts just past it.
TEST(ParseCard, FieldsOfTenColumnsFromColumnEleven) {
  struct Case {
    std::string card;
    std::int64_t want[7];
  } cases[] = {
      {"LABEL     " + std::string("        -3"), {-3, 0, 0, 0, 0, 0, 0}},
      {"          " + std::string("        31        28        31        30        31        30"
                                  "        31"),
       {31, 28, 31, 30, 31, 30, 31}},
      {"", {0, 0, 0, 0, 0, 0, 0}},
      // Blanks anywhere are ignored; digits may stand anywhere in the field.
      {"xxxxxxxxxx" + std::string("1 2       ") + "  -  4    " + "    +5    " +
           std::string(10, ' ') + "7         ",
       {12, -4, 5, 0, 7, 0, 0}},
      // A 40-column line: fields 4-7 read as 0.
      {std::string(10, ' ') + "         5         6         7", {5, 6, 7, 0, 0, 0, 0}},
      // Columns beyond 80 are ignored.
      {std::string(70, ' ') + "         9JUNK", {0, 0, 0, 0, 0, 0, 9}},
      // The free columns 1-10 may hold anything.
      {"ABC!@#$%^&         2", {2, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that blank and absent fields are written as 0 and not merely left
    // alone.
    std::int64_t got[7] = {99, 99, 99, 99, 99, 99, 99};
    std::string_view bad;
    ASSERT_TRUE(parse_card(c.card, got, bad)) << c.card;
    for (int k = 0; k < 7; ++k) EXPECT_EQ(got[k], c.want[k]) << c.card << " field " << k;
  }
}

// The refused forms are a letter after digits, a decimal point, a lone sign, a sign after a digit,
// a doubled sign and a tab. The tab matters because only the space character counts as a blank.
TEST(ParseCard, RejectsWhatIsNotANumber) {
  const char* bad_cards[] = {
      "          12A", "                   3.5", "          -",
      "          3-",  "          --3",          "          \t3",
  };
  for (const char* card : bad_cards) {
    // The lengths are not examined: on failure the array may be partly filled.
    std::int64_t got[7];
    std::string_view bad;
    EXPECT_FALSE(parse_card(card, got, bad)) << card;
  }
}

// The tab cases show how columns are counted. In "TOPBIN\t10\t20" the first tab is column 7 and
// the 10 stands in columns 8-9, so it is a name digit, and the 20 begins in column 11. With a tab
// and twelve blanks after TOPBIN, the 2 falls in column 20 and the 0 in column 21, two separate
// fields, so no digits are joined. A tab in column 81, past the last field, is still reported.
TEST(CardOddities, WhatMakesACardReadOtherwiseThanItLooks) {
  struct Case {
    std::string card;
    std::int64_t joined_field, joined_value;
    bool tab, name_digits;
  } cases[] = {
      {"TOPBIN             3", 0, 0, false, false},
      {"          " + std::string("        31        28"), 0, 0, false, false},
      {"", 0, 0, false, false},
      // Blanks between digits join them; blanks after a sign do not count.
      {"TOPBIN        31  28", 1, 3128, false, false},
      {"          " + std::string("         5") + "  -  4    " + "  1 2 3   ", 3, 123, false,
       false},
      {"          " + std::string("      - 12"), 0, 0, false, false},
      // Only the first field with joined digits is named.
      {"          " + std::string("1 0       ") + "2 0", 1, 10, false, false},
      // A tab in columns 1-10 moves the lengths along by columns, not fields.
      {"TOPBIN\t10\t20", 0, 0, true, true},
      {"TOPBIN\t" + std::string(12, ' ') + "20", 0, 0, true, false},
      {std::string(70, ' ') + "         9\t", 0, 0, true, false},
      {"TOPBIN  10        20", 0, 0, false, true},
      {"0         " + std::string("         1"), 0, 0, false, true},
      {"ABC!@#$%^&         2", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    const CardOddities odd = card_oddities(c.card);
    EXPECT_EQ(odd.joined_field, c.joined_field) << c.card;
    EXPECT_EQ(odd.joined_value, c.joined_value) << c.card;
    EXPECT_EQ(odd.tab, c.tab) << c.card;
    EXPECT_EQ(odd.name_digits, c.name_digits) << c.card;
    // any() must agree with the three expected marks, so a new kind of oddity has to be added to
    // this expression too.
    EXPECT_EQ(odd.any(), c.joined_field != 0 || c.tab || c.name_digits) << c.card;
  }
}

// The first case drops the card's trailing blanks from the quotation. The last one holds all three
// oddities and fixes their order: joined field, tab, name digits. Its second field "      1  0"
// gives columns 21-30 and the value 10. Its tab stands in column 31, where parse_card would refuse
// the field, but the two functions called here do not depend on the whole card being accepted.
TEST(CardOddities, WarningNamesTheCardAndEachOddity) {
  const struct {
    std::int64_t number;
    std::string card;
    std::string text;
  } cases[] = {
      {1, "TOPBIN        31  28   ",
       "warning: card 1 \"TOPBIN        31  28\" may not mean what it shows: columns 11-20 "
       "read as 3128, since blanks between digits are ignored"},
      {2, "TOPBIN\t10\t20",
       "warning: card 2 \"TOPBIN\\t10\\t20\" may not mean what it shows: it holds a tab, "
       "which takes one column and does not reach the next field; columns 1-10 hold digits, "
       "which are never read as a chunk length"},
      {3, "TOPBIN  10        20",
       "warning: card 3 \"TOPBIN  10        20\" may not mean what it shows: columns 1-10 hold "
       "digits, which are never read as a chunk length"},
      {100, "X1" + std::string(8, ' ') + "         1" + "      1  0\t",
       "warning: card 100 \"X1                 1      1  0\\t\" may not mean what it shows: "
       "columns 21-30 read as 10, since blanks between digits are ignored; it holds a tab, "
       "which takes one column and does not reach the next field; columns 1-10 hold digits, "
       "which are never read as a chunk length"},
  };
  for (const auto& c : cases) {
    // The oddities come from card_oddities itself, so the text is checked together with the
    // detection that feeds it.
    EXPECT_EQ(oddity_warning(c.number, c.card, card_oddities(c.card)), c.text);
  }
}

// Gives `lines` one by one and counts the lines asked for.
struct DeckLines {
  std::vector<std::string> lines;
  // Also the index of the next line to give. A call past the end leaves it unchanged, which is why
  // the empty deck expects 0.
  std::size_t asked = 0;
  CardLines source() {
    // The function refers to this object, which must outlive it; the tests read `asked` from the
    // same object afterwards.
    return [this](std::string& line) {
      if (asked >= lines.size()) return false;
      line = lines[asked++];
      return true;
    };
  }
};

// In the negative case -3, -2, 0, -5 the zero leaves two lengths in use, made positive, with sum
// 5. When the second card is refused, `read` stays at 7 for the first card, while in_use and sum
// keep their initial 0 because settling was not reached; `asked` is 2, so the third card was not
// fetched. The refused text is the full ten columns, or just "12A" where the line ends early.
TEST(ParseDeck, OutcomesAndSettledLengths) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    runtime::Code code;
    std::string bad;
    std::size_t asked;
    std::int64_t read, in_use, sum;
    bool complete;
  } cases[] = {
      {"empty deck", {}, runtime::Code::no_card, "", 0, 0, 0, 0, false},
      {"one card", {card_text({"4", "6"})}, runtime::Code::ok, "", 1, 7, 2, 10, false},
      {"negative first length",
       {card_text({"-3", "-2", "0", "-5"})},
       runtime::Code::ok,
       "",
       1,
       7,
       2,
       5,
       true},
      {"refused field on the second card",
       {card_text({"1"}), card_text({"2", "3.5"}), card_text({"9"})},
       runtime::Code::bad_field,
       "       3.5",
       2,
       7,
       0,
       0,
       false},
      {"refused field cut by the line end",
       {"          12A"},
       runtime::Code::bad_field,
       "12A",
       1,
       0,
       0,
       0,
       false},
  };
  for (const Case& c : cases) {
    DeckLines deck{c.lines};
    ChunkCards cards;
    const runtime::Status r = parse_deck(deck.source(), cards);
    EXPECT_EQ(r.code(), c.code) << c.what;
    // For an accepted or an empty deck the reason must be empty.
    EXPECT_EQ(r.reason(), c.bad) << c.what;
    EXPECT_EQ(deck.asked, c.asked) << c.what;
    EXPECT_EQ(cards.read, c.read) << c.what;
    EXPECT_EQ(cards.in_use, c.in_use) << c.what;
    EXPECT_EQ(cards.sum, c.sum) << c.what;
    EXPECT_EQ(truth(cards.complete), c.complete) << c.what;
  }
}

// A refused field names its card, counted from 1.
TEST(ParseDeck, RefusedFieldNamesItsCard) {
  // In the second deck two good cards come first and the third is refused at its third field, so
  // the number reported is the card's and not the field's.
  const struct {
    std::vector<std::string> lines;
    std::int64_t card;
  } cases[] = {
      {{"          12A"}, 1},
      {{card_text({"1"}), card_text({"2"}), card_text({"3", "4", "x"})}, 3},
  };
  for (const auto& c : cases) {
    DeckLines deck{c.lines};
    ChunkCards cards;
    const runtime::Status r = parse_deck(deck.source(), cards);
    EXPECT_TRUE(r.is(runtime::Code::bad_field));
    EXPECT_EQ(r.number(), c.card);
  }
}

// The deck is longer than the limit, so the count of lines shows where reading stopped. All 100
// cards give 7 lengths each, 700 in all, yet only one is in use, since the blank second field of
// the first card is a zero.
TEST(ParseDeck, AsksForNoLineAfterTheHundredthCard) {
  DeckLines deck{std::vector<std::string>(150, card_text({"1"}))};
  ChunkCards cards;
  EXPECT_EQ(parse_deck(deck.source(), cards).code(), runtime::Code::ok);
  EXPECT_EQ(deck.asked, 100u);
  EXPECT_EQ(cards.read, 700);
  EXPECT_EQ(cards.in_use, 1);
}

// Runs read_cards on files connected as units 5 and 6. The units belong to the whole process and
// not to the fixture, so each test sets the streams up anew and closes everything at its end.
class ReadCards : public ::testing::Test {
 protected:
  void SetUp() override { runtime::init_streams(); }
  void TearDown() override {
    EXPECT_TRUE(runtime::flush_close_all().ok());
    // Comes after the closing, so that a following test starts from the initial streams again.
    runtime::init_streams();
  }
  // Reads `deck` and returns the parameter lines printed.
  std::string run(const std::string& deck, ChunkCards& cards) {
    dir_.write("cards", deck);
    // The cases of one test share the directory, so the listing of the previous case is removed
    // before the unit is opened on the same name.
    std::remove(dir_.file("listing").c_str());
    runtime::open_unit(5, dir_.file("cards"), runtime::FileKind::text);
    runtime::open_unit(6, dir_.file("listing"), runtime::FileKind::text);
    read_cards(cards);
    // Both units are closed before the listing is read back, so that the file is complete and the
    // numbers are free for the next run.
    runtime::close_unit(5);
    runtime::close_unit(6);
    return dir_.read("listing");
  }
  testing::TempDir dir_{"cards_test"};
};

// The expected text fixes spacing and line breaks too: after the label two lengths fit on the
// line, then three on each further one. The twelve months take two cards, so 14 lengths are read,
// the two blank ones at the end are not used, and the sum is 365. The sum line is expected only
// where two or more lengths are in use. A single empty line counts as a card, with 7 lengths read
// and none in use.
TEST_F(ReadCards, ParameterLinesForTypicalDecks) {
  struct Case {
    const char* what;
    std::string deck;
    std::string listing;
    std::int64_t in_use;
    bool complete;
  } cases[] = {
      {"negative first length", card({"-3"}),
       " READ IN" + v22(7) + "  INPUT PARAMETERS.\n USING" + v22(1) +
           "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =" + v22(3) +
           "\n  SAVE ONLY COMPLETE BINS = T\n",
       1, true},
      {"twelve months",
       card({"31", "28", "31", "30", "31", "30", "31"}) + card({"31", "31", "30", "31", "30"}),
       " READ IN" + v22(14) + "  INPUT PARAMETERS.\n USING" + v22(12) +
           "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =" + v22(31) + v22(28) + "\n" + v22(31) +
           v22(30) + v22(31) + "\n" + v22(30) + v22(31) + v22(31) + "\n" + v22(31) + v22(30) +
           v22(31) + "\n" + v22(30) + "\n  SAVE ONLY COMPLETE BINS = F\n" +
           "  SUM OF ALL CHUNKS =" + v22(365) + "\n",
       12, false},
      {"lengths after a zero are ignored", card({"5", "0", "3"}),
       " READ IN" + v22(7) + "  INPUT PARAMETERS.\n USING" + v22(1) +
           "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =" + v22(5) +
           "\n  SAVE ONLY COMPLETE BINS = F\n",
       1, false},
      {"a later negative length keeps its sign", card({"4", "-2"}),
       " READ IN" + v22(7) + "  INPUT PARAMETERS.\n USING" + v22(2) +
           "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =" + v22(4) + v22(-2) +
           "\n  SAVE ONLY COMPLETE BINS = F\n  SUM OF ALL CHUNKS =" + v22(2) + "\n",
       2, false},
      {"blank first card", "\n",
       " READ IN" + v22(7) + "  INPUT PARAMETERS.\n USING" + v22(0) +
           "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =\n  SAVE ONLY COMPLETE BINS = F\n",
       0, false},
  };
  for (const Case& c : cases) {
    // A new table for each case is needed, because parse_deck turns complete-only mode on but does
    // not turn it off; the first case would otherwise show through in the later ones.
    ChunkCards cards;
    EXPECT_EQ(run(c.deck, cards), c.listing) << c.what;
    EXPECT_EQ(cards.in_use, c.in_use) << c.what;
    EXPECT_EQ(truth(cards.complete), c.complete) << c.what;
  }
}

// The first card with an oddity is kept, whatever the cards after it hold;
// the lengths read stay those of the card rules.
TEST(ParseDeck, KeepsTheFirstOddCard) {
  // In the third deck the first card is plain, the second has a tab, and the third has a digit in
  // its name but is passed over. In the fourth the 10 stands in columns 9-10 and is ignored, while
  // the 20 ends in column 20 and becomes the first length.
  const struct {
    std::vector<std::string> lines;
    std::int64_t odd_card;
    std::string odd_line;
    std::int64_t first_length;
  } cases[] = {
      {{card_text({"3"}), card_text({"2"})}, 0, "", 3},
      {{"TOPBIN        31  28", "TOPBIN\t10\t20"}, 1, "TOPBIN        31  28", 3128},
      {{card_text({"4"}), "TOPBIN\t10\t20", "NAME1              5"}, 2, "TOPBIN\t10\t20", 4},
      {{"TOPBIN  10        20"}, 1, "TOPBIN  10        20", 20},
  };
  for (const auto& c : cases) {
    DeckLines deck{c.lines};
    ChunkCards cards;
    EXPECT_TRUE(parse_deck(deck.source(), cards).ok());
    EXPECT_EQ(cards.odd_card, c.odd_card) << c.odd_line;
    EXPECT_EQ(cards.odd_line, c.odd_line);
    EXPECT_EQ(cards.odd.any(), c.odd_card != 0);
    EXPECT_EQ(cards.lengths[0], c.first_length);
  }
}

// A card with an oddity gives the same parameter lines as before and one
// warning on standard error, before the warning that no length is in use.
TEST_F(ReadCards, OddCardsAreWarnedAboutOnce) {
  // In the first deck both cards are odd, but only card 1 is named, and the length in use is the
  // 20 that begins in its column 11. In the second deck the 10 lies in columns 8-9, so no length
  // is found and both warnings appear, the oddity first. The patterns are anchored at both ends,
  // so an additional warning would fail the match.
  const struct {
    std::string deck;
    std::string listing;
    std::string warnings;  // a regular expression
  } cases[] = {
      {"TOPBIN\t10\t20\nTOPBIN  10        20\n",
       " READ IN" + v22(14) + "  INPUT PARAMETERS.\n USING" + v22(1) +
           "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =" + v22(20) +
           "\n  SAVE ONLY COMPLETE BINS = F\n",
       "^[^\n]*: warning: card 1 \"TOPBIN\\\\t10\\\\t20\" may not mean what it shows: it holds a "
       "tab[^\n]*digits, which are never read as a chunk length\n$"},
      {"       10\n",
       " READ IN" + v22(7) + "  INPUT PARAMETERS.\n USING" + v22(0) +
           "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =\n  SAVE ONLY COMPLETE BINS = F\n",
       "^[^\n]*: warning: card 1 \"       10\" may not mean what it shows: columns 1-10 hold "
       "digits, which are never read as a chunk length\n[^\n]*: warning: no chunk length was "
       "found in columns 11-20 of the first card; every record becomes a chunk of its own\n$"},
  };
  for (const auto& c : cases) {
    ChunkCards cards;
    EXPECT_EQ(run(c.deck, cards), c.listing);
    // The deck is run a second time in a child process, whose standard error is matched against
    // the pattern. The explicit exit is needed because read_cards returns normally here and
    // EXPECT_EXIT requires the statement to end its process.
    EXPECT_EXIT(
        {
          ChunkCards again;
          run(c.deck, again);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), c.warnings);
  }
}

// The 101st card would be refused as a bad field if it were parsed, so a normal return shows that
// it was not. No length is zero, hence all 700 are in use and the sum is 700 * 2 = 1400.
TEST_F(ReadCards, OnlyTheFirstHundredCardsAreRead) {
  std::string deck;
  for (int i = 0; i < 100; ++i) deck += card({"2", "2", "2", "2", "2", "2", "2"});
  deck += "          LETTERS ON THE 101ST CARD ARE NEVER READ\n";
  ChunkCards cards;
  std::string listing = run(deck, cards);
  EXPECT_EQ(cards.read, 700);
  EXPECT_EQ(cards.in_use, 700);
  EXPECT_EQ(cards.sum, 1400);
  // The 39 characters are 8 for " READ IN", 22 for the number and 9 for the start of the next
  // text.
  EXPECT_EQ(listing.substr(0, 39), " READ IN" + v22(700) + "  INPUT P");
}

// Each run ends in its own child process, so the shared `cards` stays untouched here. The two
// failures are told apart by exit status and message; in the second, a good first card shows that
// a later refused field is enough to stop the run.
TEST_F(ReadCards, EmptyDeckAndBadFieldStopTheRun) {
  ChunkCards cards;
  EXPECT_EXIT(run("", cards), ::testing::ExitedWithCode(runtime::kExitAbnormal),
              "TOPBIN -1: no chunk-length card was found in ");
  EXPECT_EXIT(run(card({"3"}) + "          X\n", cards),
              ::testing::ExitedWithCode(runtime::kExitConversion),
              "input conversion error on unit 5 .*cards.*X");
}

}  // namespace
}  // namespace topbin::driver
