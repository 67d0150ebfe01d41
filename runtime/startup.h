// Process start-up: argument keeping, standard streams, floating-point traps.
#pragma once

#include <cstdint>
#include <string_view>

namespace topbin::runtime {

// The options, which come before any name.  A command line of exactly
// "--help" (or "-h") or "--version" prints `usage` or `version` on standard
// output, sets `status` (0, or kExitStreamFailure when standard output cannot
// be written) and returns true.  Any other argument that begins with "-" (a
// lone "-" included) is refused: one line naming it and the first line of
// `usage` on standard error, status kExitUsage, true.  A lone "--" ends the
// options: it is taken out of argv (argc shrinks) and the arguments after it
// are names whatever they begin with.  Returns false when the run goes on.
// Touches no file.
bool take_options(int& argc, char** argv, std::string_view usage, std::string_view version,
                  int& status);

// Keeps the arguments, preconnects units 0, 5, 6 and enables the floating-
// point traps.  Call once, at the start of main (after the termination
// handlers are installed).
void start(int argc, char** argv);

// Number of arguments, the program name not counted.
std::int64_t arg_count();
// Argument i (0 is the program name as invoked); "" when i is out of range.
std::string_view arg(std::int64_t i);
// Program name for diagnostics (last component of argument 0, or "topbin").
std::string_view program_name();

// Invalid operation, division by zero and overflow trap; underflow stays
// gradual.  A trap writes what the text streams hold buffered, then one line
// on standard error, "<program>: floating invalid in input field 7: run
// stopped" (or "floating divide by zero", "floating overflow"; the field as
// last set by set_trap_field), and exits with kExitFloatingPoint.  The
// handler does only async-signal-safe work: write(2) and _exit.
void enable_fp_traps();

// Where a trap would strike: the field being read or folded (input, counted
// from 1) or being packed and written (output, counted from 1).  Cheap; call
// before each field's work.
enum class TrapField : int { none, input, output };
void set_trap_field(TrapField where, std::int64_t number) noexcept;

}  // namespace topbin::runtime
