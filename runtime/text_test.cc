/*
 * Checks the trimming of trailing blanks and the packing of text into 64-bit words, where trimming
 * also undoes the padding that packing adds.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <string_view>

#include "runtime/coding.h"

namespace topbin::runtime {
namespace {

TEST(TrimTrailingBlanks, DropsOnlyTrailingSpaces) {
  // A tab ends the trimming, so "tab\t " loses just its last space.
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {"    ", ""},
      {"in.fld", "in.fld"},
      {"in.fld   ", "in.fld"},
      {"  a b  ", "  a b"},
      {"tab\t ", "tab\t"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_trailing_blanks(c.text), c.want) << c.text;
}

TEST(WordChars, MemoryFormHoldsTheCharactersLowestByteFirst) {
  struct Case {
    std::string_view text;
    // "G" (0x47) is the lowest byte of "GRID"; blanks (0x20) fill the four high bytes.
    std::uint64_t word;
  } cases[] = {
      {"GRID", 0x2020202044495247},
      {"AB", 0x2020202020204241},
      {"", 0x2020202020202020},
      {"ABCDEFGH", 0x4847464544434241},
  };
  for (const Case& c : cases) {
    const std::int64_t word = coding::word_of_chars(c.text);
    EXPECT_EQ(static_cast<std::uint64_t>(word), c.word) << c.text;
    std::string back;
    // All 8 bytes come back, padding included, so the comparison trims first.
    coding::append_word_chars(back, word, 8);
    EXPECT_EQ(trim_trailing_blanks(back), c.text) << c.text;
  }
  std::string four;
  // A count of 4 takes the low four bytes and leaves the padding out.
  coding::append_word_chars(four, static_cast<std::int64_t>(0x2020202044495247), 4);
  EXPECT_EQ(four, "GRID");
}

}  // namespace
}  // namespace topbin::runtime
