// The ends of a run.  None of these returns; each flushes and closes every
// stream first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/diagnostics.h"

namespace topbin::runtime {

// The 104-character termination line for routine `name` and status `n`.
std::string termination_line(std::string_view name, std::int64_t n);

// Prints the termination line on unit 6 and ends the process: exit status 0
// for n >= 0 or n < -100; exit status 134 for -100 <= n <= -1.  A stop
// (-100 <= n <= -1) also writes one line on standard error after the listing is
// flushed: "<program>: <name> <n>: <reason>", so that whoever reads the job's
// error stream learns why without the listing.
[[noreturn]] void xit(std::string_view name, std::int64_t n, std::string_view reason);

// As above with the reason "run aborted"; for callers that have no
// better words (tests of the termination itself).
[[noreturn]] void xit(std::string_view name, std::int64_t n);

// The standard-error line of a stop, without its line end.
std::string stop_reason_line(std::string_view name, std::int64_t n, std::string_view reason);

// Abort notice "<program>: <what>" on standard error, exit status 134.
[[noreturn]] void abnormal_end(std::string_view what = "run aborted");

// Exit status 0, nothing printed.
[[noreturn]] void normal_end();

// Writes `text` as one line on standard error and stops with kExitInternal.
[[noreturn]] void stop_with_message(std::string_view text);

// Flushes and closes every stream and exits with `status`.  A listing that
// cannot be flushed turns a zero status into kExitStreamFailure.
[[noreturn]] void finish(int status);

}  // namespace topbin::runtime
