/*
 * Checks the two per-value steps behind a chunk's maximum: normalise_missing, which prepares the
 * first record, and fold_maximum, which merges the later ones. Small vectors are changed in place
 * and compared exactly, signs of zero included where it matters. The NaN cases run in a child
 * process, because there the expected result is the end of the process.
 */
#include "driver/topbin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "runtime/exit_status.h"
#include "runtime/startup.h"

namespace topbin::driver {
namespace {

TEST(MissingValues, NormaliseSnapsOnlyStrictlyInsideTheTolerance) {
  // With a tolerance of 1.E32, an offset of 5.E31 on either side snaps to 1.E38, while 2.E32 lies
  // outside and stays.
  std::vector<double> b = {1.E38, 1.E38 + 5.E31, 1.E38 - 5.E31, 1.E38 + 2.E32, -1.E38, 7.0};
  normalise_missing(b, static_cast<std::int64_t>(b.size()));
  EXPECT_EQ(b, (std::vector<double>{1.E38, 1.E38, 1.E38, 1.E38 + 2.E32, -1.E38, 7.0}));
}

TEST(MissingValues, FoldKeepsTheLargestPresentValue) {
  struct Case {
    double b, a, want;
  } cases[] = {
      {1.E38, -4.0, -4.0},                       // a present value replaces a missing maximum
      {-4.0, -7.0, -4.0},                        // the larger wins
      {-3.0, -9.0, -3.0},                        // negatives take part like any other value
      {2.0, 5.0, 5.0},       {5.0, 1.E38, 5.0},  // a missing value is not copied
      {1.E38, 1.E38, 1.E38}, {1.E38, 1.E38 + 5.E31, 1.E38},
      {0.0, -0.0, 0.0},  // equality keeps b
      {-0.0, 0.0, -0.0},
  };
  std::vector<double> b, a;
  for (const Case& c : cases) {
    b.push_back(c.b);
    a.push_back(c.a);
  }
  // One call folds all the cases, so index i in a failure names the row of the table.
  fold_maximum(b, a, static_cast<std::int64_t>(b.size()));
  for (std::size_t i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i], cases[i].want) << i;
    // 0.0 == -0.0 holds, so only the sign bit shows which operand an equal pair kept.
    EXPECT_EQ(std::signbit(b[i]), std::signbit(cases[i].want)) << i;
  }
}

TEST(MissingValues, FoldCoversExactlyNwdsValues) {
  std::vector<double> b = {1.0, 1.0, 1.0};
  std::vector<double> a = {2.0, 2.0, 2.0};
  fold_maximum(b, a, 2);
  EXPECT_EQ(b, (std::vector<double>{2.0, 2.0, 1.0}));
}

TEST(MissingValues, NanStopsTheRun) {
  auto body = [] {
    runtime::enable_fp_traps();
    std::vector<double> b = {1.0, 2.0};
    std::vector<double> a = {3.0, std::numeric_limits<double>::quiet_NaN()};
    fold_maximum(b, a, 2);
    std::printf("%g %g\n", b[0], b[1]);
    // Reached only if no trap struck; status 0 then fails the expected exit code.
    std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(runtime::kExitFloatingPoint), "floating invalid");
  // BatchFold passes a chunk's first record through normalise_missing without a fold, so a NaN has
  // to trap there as well.
  auto first = [] {
    runtime::enable_fp_traps();
    std::vector<double> b = {std::numeric_limits<double>::quiet_NaN()};
    normalise_missing(b, 1);
    std::printf("%g\n", b[0]);
    std::_Exit(0);
  };
  EXPECT_EXIT(first(), ::testing::ExitedWithCode(runtime::kExitFloatingPoint), "floating invalid");
}

}  // namespace
}  // namespace topbin::driver
