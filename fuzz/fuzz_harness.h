// In-process driving of the library for the fuzz targets and their replay.
//
// The library ends a run through runtime::exit_process.  The harness hooks
// that exit and turns it into a C++ exception that the target catches, so one
// process can run the library over many inputs.  Only the harness throws; the
// library itself has no exception paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace topbin::fuzz {

// Thrown by the exit hook: the run ended with `status`.
struct RunEnded {
  int status;
};

// Installs the exit hook, resets the streams and the packer's once-per-run
// messages, and sends unit 6 to /dev/null.  Call at the start of every input.
void begin_input();

// Flushes and closes every unit after an input, whether or not the run ended.
void end_input();

// A scratch file private to this process, named after `stem`, holding
// exactly `bytes` (created or emptied first).  Returns its path.
std::string scratch_file(std::string_view stem, const std::uint8_t* bytes, std::size_t size);

// Stops the process with a message on standard error when a property fails:
// libFuzzer records the input, the replay test fails.
[[noreturn]] void fail(std::string_view what);
inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

// Stops the process when an end of run has a status outside `allowed`.
void check_status(const RunEnded& end, std::initializer_list<int> allowed, std::string_view target);

}  // namespace topbin::fuzz

// Each target defines its entry under this name; the replay build gives each
// a distinct name so that the three can share one executable.
#ifndef TOPBIN_FUZZ_ENTRY
#define TOPBIN_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif
