/*
 * Checks that the transfer stops at nwds in both directions and that negative zero becomes plain
 * zero, with values past the count serving as markers.
 */
#include "fieldio/suite/ieeepk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "testing/file_image.h"

namespace topbin::fieldio {
namespace {

using testing::hex;

const std::int64_t kNegativeZeroWord = hex(0x8000000000000000);

TEST(Ieeeup, ZeroOrNegativeCountTouchesNothing) {
  std::vector<std::int64_t> record = {kNegativeZeroWord};
  std::vector<double> lcm = {3.0};
  for (std::int64_t n : {0, -1}) {
    ieeeup(n, lcm, record);
    ieeepk(n, lcm, record);
    EXPECT_EQ(record[0], kNegativeZeroWord);
    EXPECT_EQ(lcm[0], 3.0);
  }
}

TEST(Ieeepk, TransfersTheFirstNwdsValuesOnly) {
  std::vector<double> lcm = {1.0, -0.0, 2.0};
  std::vector<std::int64_t> record(3, 9);
  ieeepk(2, lcm, record);
  EXPECT_EQ(record, (std::vector<std::int64_t>{hex(0x3FF0000000000000), 0, 9}));
  // Packing wrote 0 here, so the negative-zero pattern is put back by hand to give unpacking
  // something to rewrite.
  record[1] = kNegativeZeroWord;
  std::vector<double> back(3, 5.0);
  ieeeup(2, back, record);
  EXPECT_EQ(back[0], 1.0);
  // -0.0 == 0.0 holds, so only the sign bit can show that the zero came back positive.
  EXPECT_FALSE(std::signbit(back[1]));
  EXPECT_EQ(back[2], 5.0);
  EXPECT_EQ(record[1], 0);
}

}  // namespace
}  // namespace topbin::fieldio
