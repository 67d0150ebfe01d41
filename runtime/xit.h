// The ends of a run.  None of these returns; each flushes and closes every
// stream first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace topbin::runtime {

// The 104-character termination line for routine `name` and status `n`.
std::string termination_line(std::string_view name, std::int64_t n);

// Prints the termination line on unit 6 and ends the process: exit status 0
// for n >= 0 or n < -100; the abnormal end (status 134) for -100 <= n <= -1.
[[noreturn]] void xit(std::string_view name, std::int64_t n);

// Abort notice on standard error, exit status 134.
[[noreturn]] void abnormal_end();

// Exit status 0, nothing printed.
[[noreturn]] void normal_end();

// Writes `text` as one line on standard error and stops with kExitInternal.
[[noreturn]] void stop_with_message(std::string_view text);

// Ends the process with `status` (streams must already be flushed).  A
// harness that drives the library in-process (the fuzz targets) can install
// a hook that is called first; if the hook returns, the process exits.
[[noreturn]] void exit_process(int status);
using ExitHook = void (*)(int status);
void set_exit_hook(ExitHook hook);

// Flushes and closes every stream and exits with `status`.  A listing that
// cannot be flushed turns a zero status into kExitStreamFailure.
[[noreturn]] void finish(int status);

}  // namespace topbin::runtime
