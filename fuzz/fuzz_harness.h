// What the fuzz targets share: a descriptor that holds the input bytes, and
// the stop when a property fails.  The targets call the outcome-returning
// cores, which never print, exit or throw, so one process runs them over any
// number of inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace topbin::fuzz {

// A new anonymous in-memory file holding exactly `bytes`, positioned at its
// start.  The caller closes it.  Stops the process when it cannot be made.
int scratch_fd(const std::uint8_t* bytes, std::size_t size);

// Stops the process with a message on standard error when a property fails:
// libFuzzer records the input, the replay test fails.
[[noreturn]] void fail(std::string_view what);
inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

}  // namespace topbin::fuzz

// Each target defines its entry under this name; the replay build gives each
// a distinct name so that the three can share one executable.
#ifndef TOPBIN_FUZZ_ENTRY
#define TOPBIN_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif
