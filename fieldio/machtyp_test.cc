#include "fieldio/machtyp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fieldio/nc4to8.h"

namespace topbin::fieldio {
namespace {

TEST(Machtyp, AnswersOfThisPlatform) {
  EXPECT_TRUE(lendian());
  EXPECT_EQ(me32o64(), 1);
  EXPECT_EQ(inteflt(7), 1);
}

TEST(Machtyp, ZeroUntilFirstWordIsBuiltThenOneAndOne) {
  // The threadsafe style re-runs this test in a fresh process, so no earlier
  // test has filled the record yet.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool zero_before = machtyp.machine == 0 && machtyp.intsize == 0;
        nc4to8("GRID");
        const bool one_after = machtyp.machine == 1 && machtyp.intsize == 1;
        std::exit(zero_before && one_after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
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
  for (const Case& c : cases) {
    std::int64_t ix = c.in;
    reverse(ix, c.nbytes);
    EXPECT_EQ(ix, c.out) << std::hex << c.in << " nbytes " << c.nbytes;
  }
}

TEST(ReverseDeathTest, OtherWidthsStopWithInternalError) {
  for (std::int64_t nbytes : {0, 2, 3, 16, -8}) {
    std::int64_t ix = 1;
    EXPECT_EXIT(reverse(ix, nbytes), ::testing::ExitedWithCode(70),
                "REVERSE CALLED WITH INVALID NBYTES")
        << nbytes;
  }
}

}  // namespace
}  // namespace topbin::fieldio
