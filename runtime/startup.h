// Process start-up: argument keeping, standard streams, floating-point traps.
#pragma once

#include <cstdint>
#include <string_view>

namespace topbin::runtime {

// When the command line is exactly "--help" or "--version", prints `usage`
// or `version` on standard output, sets `status` (0, or 2 when standard
// output cannot be written) and returns true; touches no file.  Otherwise
// returns false.
bool answer_help_or_version(int argc, char** argv, std::string_view usage, std::string_view version,
                            int& status);

// Keeps the arguments, preconnects units 0, 5, 6 and enables the floating-
// point traps.  Call once, first thing in main.
void start(int argc, char** argv);

// Number of arguments, the program name not counted.
std::int64_t arg_count();
// Argument i (0 is the program name as invoked); "" when i is out of range.
std::string_view arg(std::int64_t i);
// Program name for diagnostics (last component of argument 0, or "topbin").
std::string_view program_name();

// Invalid operation, division by zero and overflow trap; underflow stays
// gradual.  A trap prints "floating invalid", "floating divide by zero" or
// "floating overflow" on standard error, flushes and closes the streams and
// exits with kExitFloatingPoint.
void enable_fp_traps();

}  // namespace topbin::runtime
