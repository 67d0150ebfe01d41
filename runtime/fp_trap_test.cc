/*
 * Checks that a trapped floating-point operation ends the process with the right exit status and
 * message, and that underflow does not. Each provoking body runs in the child process of an
 * EXPECT_EXIT, so the traps, the handler and the field number it sets never reach the test program
 * itself. A body turns the traps on first and then does its one operation. EXPECT_EXIT matches
 * standard error, where the handler writes its line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "runtime/exit_status.h"
#include "runtime/startup.h"
#include "runtime/test_support.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "testing/temp_dir.h"

namespace topbin::runtime {
namespace {

// Operands live in volatile storage so that the compiler cannot fold the
// operation away; results are printed so that they are really computed.
volatile double zero = 0.0;
volatile double one = 1.0;
volatile double huge = DBL_MAX;
volatile double nan_value = std::numeric_limits<double>::quiet_NaN();
volatile double tiny = DBL_MIN;

void trapped_divide() {
  enable_fp_traps();
  double r = one / zero;
  // Reached only when the trap did not fire; the exit status 0 below then fails the test.
  std::printf("RESULT %g\n", r);
  std::_Exit(0);
}

void trapped_nan_compare() {
  enable_fp_traps();
  double x = nan_value;
  // An ordered comparison such as < raises the invalid exception even for a quiet NaN, which ==
  // would not.
  bool lt = x < 1.0e32;
  std::printf("RESULT %d\n", lt ? 1 : 0);
  std::_Exit(0);
}

void trapped_overflow() {
  enable_fp_traps();
  double r = huge * 2.0;
  std::printf("RESULT %g\n", r);
  std::_Exit(0);
}

TEST(FloatingPointTraps, EachTrapStopsWithItsName) {
  EXPECT_EXIT(trapped_divide(), ::testing::ExitedWithCode(kExitFloatingPoint),
              "floating divide by zero");
  EXPECT_EXIT(trapped_nan_compare(), ::testing::ExitedWithCode(kExitFloatingPoint),
              "floating invalid");
  EXPECT_EXIT(trapped_overflow(), ::testing::ExitedWithCode(kExitFloatingPoint),
              "floating overflow");
}

TEST(FloatingPointTraps, TheLineNamesTheField) {
  auto in_input = [] {
    // The field must be set before the operation, since the handler reads it when the trap fires.
    set_trap_field(TrapField::input, 7);
    trapped_divide();
  };
  auto in_output = [] {
    set_trap_field(TrapField::output, 12);
    trapped_overflow();
  };
  // The pattern starts after the program name, which varies, and its $ lets nothing follow the
  // message.
  EXPECT_EXIT(in_input(), ::testing::ExitedWithCode(kExitFloatingPoint),
              ": floating divide by zero in input field 7: run stopped\n$");
  EXPECT_EXIT(in_output(), ::testing::ExitedWithCode(kExitFloatingPoint),
              ": floating overflow in output field 12: run stopped\n$");
}

TEST(FloatingPointTraps, SubnormalResultIsKept) {
  auto body = [] {
    enable_fp_traps();
    double r = tiny / 4.0;  // underflows to a subnormal: not trapped
    // Dividing by 4 only lowers the exponent of DBL_MIN, so the subnormal is exact and multiplying
    // by 4 gives DBL_MIN back. With flush-to-zero r would be 0 and the first test would fail.
    bool ok = r > 0.0 && r < DBL_MIN && r * 4.0 == DBL_MIN;
    std::fprintf(stderr, ok ? "KEPT\n" : "FLUSHED\n");
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "KEPT");
}

TEST(FloatingPointTraps, TrapFlushesPendingListing) {
  // The child captures and writes, the parent reads the text after the child has ended, so printed
  // has to exist before the child starts.
  const PrintedLines printed;
  auto body = [&] {
    init_streams();
    printed.capture();
    write_line(kListingUnit, " BEFORE");
    trapped_divide();
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(kExitFloatingPoint), "floating divide by zero");
  EXPECT_EQ(printed.text(), " BEFORE\n");
}

}  // namespace
}  // namespace topbin::runtime
