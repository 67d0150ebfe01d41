#include "runtime/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "runtime/test_support.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"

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

// A signal that comes after the run has begun to end through its own paths
// (the files being flushed and closed) still writes out what the listing
// holds: the final flush may be the very write that it cuts short.  The
// child's listing then holds its lines, and it dies of the signal.
TEST(StopSignalsDeathTest, ASignalWhileTheRunEndsKeepsTheListing) {
  PrintedLines printed;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          install_stop_signals();
          printed.capture();
          write_line(kListingUnit, " FIRST");
          write_line(kListingUnit, " SECOND");
          note_run_ending();
          ::raise(sig);
        },
        ::testing::KilledBySignal(sig), "^topbin: stopped by SIG[A-Z]+\n$");
    EXPECT_EQ(printed.text(), " FIRST\n SECOND\n") << "signal " << sig;
  }
}

}  // namespace
}  // namespace topbin::runtime
