/*
 * Checks the platform answers, the byte reversal for both valid widths, and the exit on other
 * widths.
 */
#include "runtime/machtyp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace topbin::runtime {
namespace {

TEST(Machtyp, AnswersOfThisPlatform) {
  EXPECT_TRUE(lendian());
  EXPECT_EQ(me32o64(), 1);
  // A nonzero argument must not change the answer.
  EXPECT_EQ(inteflt(7), 1);
}

TEST(Reverse, EightAndFourBytes) {
  struct Case {
    std::int64_t in;
    std::int64_t nbytes;
    std::int64_t out;
  };
  const Case cases[] = {
      // memory bytes 01 02 .. 08 -> 08 07 .. 01
      {0x0807060504030201, 8, 0x0102030405060708},
      // low four bytes 01 02 03 04 -> 04 03 02 01, high half cleared
      {0x0807060504030201, 4, 0x01020304},
      {static_cast<std::int64_t>(0xFFFFFFFF000000A1u), 4, static_cast<std::int64_t>(0xA1000000)},
      // file form of "SPEC" -> memory form
      {0x5350454320202020, 8, 0x2020202043455053},
      {-1, 8, -1},
      {-1, 4, 0xFFFFFFFF},
  };
  // The 4-byte cases include results with bit 31 set: 0xA1000000 and 0xFFFFFFFF must come back
  // positive, with no sign extension into the high half.
  for (const Case& c : cases) {
    std::int64_t ix = c.in;
    reverse(ix, c.nbytes);
    EXPECT_EQ(ix, c.out) << std::hex << c.in << " nbytes " << c.nbytes;
  }
}

TEST(ReverseDeathTest, OtherWidthsStopWithInternalError) {
  // The exit happens in a child process, so the loop can go on to the next width.
  for (std::int64_t nbytes : {0, 2, 3, 16, -8}) {
    std::int64_t ix = 1;
    EXPECT_EXIT(reverse(ix, nbytes), ::testing::ExitedWithCode(70),
                "REVERSE CALLED WITH INVALID NBYTES")
        << nbytes;
  }
}

}  // namespace
}  // namespace topbin::runtime
