#include "runtime/cpu_quota.h"

#include <gtest/gtest.h>

namespace topbin::runtime {
namespace {

TEST(AvailableCpus, AQuotaBelowTwoCpusCountsAsOne) {
  struct Case {
    int cpus;
    std::int64_t quota;
    std::int64_t period;
    int expected;
  };
  const Case cases[] = {
      {2, -1, 100000, 2},      // "max": no quota
      {2, 150000, 100000, 1},  // 1.5 CPUs
      {2, 50000, 100000, 1},   // half a CPU
      {2, 200000, 100000, 2},  // two CPUs
      {4, 300000, 100000, 3},  // three of four
      {2, 800000, 100000, 2},  // more than the affinity allows
      {2, 100000, 0, 2},       // no period: not a quota
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpus_within_quota(c.cpus, c.quota, c.period), c.expected)
        << c.cpus << " " << c.quota << "/" << c.period;
  }
  EXPECT_GE(available_cpus(), 1);
}

}  // namespace
}  // namespace topbin::runtime
