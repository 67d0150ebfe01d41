#include "runtime/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace topbin::runtime {
namespace {

// The handlers need nothing that start() sets up: a signal that comes before
// anything else has run, the files not yet bound, is explained like any
// other, and the process dies of it.
TEST(StopSignalsDeathTest, AStopBeforeTheFilesAreBoundIsExplained) {
  struct Case {
    int sig;
    const char* line;
  };
  const Case cases[] = {
      {SIGTERM, "^topbin: stopped by SIGTERM: no field file written\n$"},
      {SIGINT, "^topbin: stopped by SIGINT: no field file written\n$"},
      {SIGHUP, "^topbin: stopped by SIGHUP: no field file written\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          install_stop_signals();
          ::raise(c.sig);
        },
        ::testing::KilledBySignal(c.sig), c.line);
  }
}

}  // namespace
}  // namespace topbin::runtime
