/*
 * Follows the traps through one MaskedFpTraps: enabled before, masked inside its scope, enabled
 * again with clear flags after.
 */
#include "runtime/masked_fp_traps.h"

#include <fenv.h>
#include <gtest/gtest.h>

#include <cfloat>

namespace topbin::runtime {
namespace {

volatile double huge = DBL_MAX;

TEST(MaskedFpTraps, MasksForItsLifetimeAndSaysWhatWasRaised) {
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  {
    MaskedFpTraps masked;
    EXPECT_EQ(fegetexcept() & (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
    EXPECT_FALSE(masked.raised());
    // Unmasked, this product would deliver SIGFPE and end the test program, as no handler is
    // installed here.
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
