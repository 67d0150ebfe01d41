// The suite's end of a run, xit: the termination line on the listing and,
// for a stop, the reason on standard error.  The other ends of a run are in
// diagnostics.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/diagnostics.h"

namespace topbin::runtime {

// The 104-character termination line for routine `name` and status `n`.
std::string termination_line(std::string_view name, std::int64_t n);

// Prints the termination line on the listing and ends the process: exit
// status 0 for n >= 0 or n < -100; exit status 134 for -100 <= n <= -1.  A
// stop (-100 <= n <= -1) also writes one line on standard error after the
// listing is flushed: "<program>: <name> <n>: <reason>", so that whoever reads
// the job's error stream learns why without the listing.
[[noreturn]] void xit(std::string_view name, std::int64_t n, std::string_view reason);

// As above with the reason "run aborted"; for callers that have no
// better words (tests of the termination itself).
[[noreturn]] void xit(std::string_view name, std::int64_t n);

// The standard-error line of a stop, without its line end.
std::string stop_reason_line(std::string_view name, std::int64_t n, std::string_view reason);

}  // namespace topbin::runtime
