/*
 * Checks the word that nc4to8 builds: the first character in the lowest byte and blanks above the
 * fourth, for longer and shorter arguments too.
 */
#include "fieldio/suite/nc4to8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace topbin::fieldio {
namespace {

TEST(Nc4to8, MemoryFormIsCharactersThenFourBlanks) {
  struct Case {
    std::string_view text;
    std::int64_t word;
  };
  using namespace std::string_view_literals;
  // The last text needs its sv suffix: a view made from the plain literal would end at the zero
  // byte and hold one character.
  const Case cases[] = {
      {"SPEC", 0x2020202043455053},  // bytes 53 50 45 43 20 20 20 20
      {"LABL", 0x202020204C42414C},
      {"    ", 0x2020202020202020},
      {"  -1", 0x20202020312D2020},
      {"NEXT", 0x202020205458454E},
      // Only four bytes are read.
      {"SPECTRAL", 0x2020202043455053},
      // Any byte, including zero and bytes above 0x7F.
      {"\xff\0ab"sv, 0x20202020626100FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nc4to8(c.text), c.word) << c.text;
  }
}

TEST(Nc4to8, ShortArgumentReadsAsBlankPadded) { EXPECT_EQ(nc4to8("AB"), 0x2020202020204241); }

}  // namespace
}  // namespace topbin::fieldio
