/*
 * Checks where a helper's jobs run and what they report, and that MaskedFpTraps puts the traps
 * back. The job records its thread, signal mask and traps in a Work that the test reads after
 * wait(). That order is needed: post() and wait() are all that synchronises the two threads.
 */
#include "runtime/helper_thread.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cfloat>
#include <cmath>

namespace topbin::runtime {
namespace {

volatile double huge = DBL_MAX;

// The starting values of blocked_term and enabled_traps differ from the expected 1 and 0, so a job
// that never ran cannot pass.
struct Work {
  pthread_t thread{};
  int blocked_term = 0;
  int enabled_traps = -1;
  double result = 0.0;
  bool overflow = false;
};

void record_and_add(void* context) {
  auto& w = *static_cast<Work*>(context);
  w.thread = pthread_self();
  sigset_t mask;
  // With a null new set this only reads the mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  w.blocked_term = sigismember(&mask, SIGTERM);
  w.enabled_traps = fegetexcept();
  w.result = w.overflow ? huge * 2.0 : w.result + 1.0;
}

TEST(HelperThread, RunsEachJobOnItsOwnThreadWithSignalsBlockedAndTrapsMasked) {
  HelperThread helper;
  ASSERT_TRUE(helper.start());
  Work w;
  for (int i = 0; i < 3; ++i) {
    helper.post(&record_and_add, &w);
    EXPECT_FALSE(helper.wait());
  }
  EXPECT_EQ(w.result, 3.0);
  EXPECT_FALSE(pthread_equal(w.thread, pthread_self()));
  EXPECT_EQ(w.blocked_term, 1);
  EXPECT_EQ(w.enabled_traps, 0);
  // An overflow is raised, not trapped, and reported by wait().
  w.overflow = true;
  helper.post(&record_and_add, &w);
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(w.result, HUGE_VAL);
  w.overflow = false;
  // The overflow left infinity, and adding 1 to that would not show that the job ran.
  w.result = 0.0;
  // A clean job after an overflowing one must report false, so flags may not carry over between
  // jobs.
  helper.post(&record_and_add, &w);
  EXPECT_FALSE(helper.wait());
  EXPECT_EQ(w.result, 1.0);
}

TEST(MaskedFpTraps, MasksForItsLifetimeAndSaysWhatWasRaised) {
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  {
    MaskedFpTraps masked;
    EXPECT_EQ(fegetexcept() & (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
    EXPECT_FALSE(masked.raised());
    volatile double r = huge * 2.0;
    (void)r;
    EXPECT_TRUE(masked.raised());
    EXPECT_TRUE(trapped_flags_raised());
  }
  EXPECT_EQ(fegetexcept() & (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW),
            FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  EXPECT_FALSE(trapped_flags_raised());
  fedisableexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace topbin::runtime
