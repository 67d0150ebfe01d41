// Diagnostics and the ends of a run: the one writer of standard error, the
// "<program>: " that begins every diagnostic line, and every way a run ends
// but the suite's xit (xit.h).  Descriptors are written out by write_all
// (descriptor_io.h), the one write loop.
//
// Each stop below writes its line on standard error, flushes and closes
// every unit and ends the process with the status that exit_status.h gives
// its kind of failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/startup.h"

namespace topbin::runtime {

// --- Writing -------------------------------------------------------------

// Writes `text` to standard error; gives up silently when standard error
// cannot be written.  Async-signal-safe.
void write_stderr(std::string_view text) noexcept;

// "<program>: <text>" and a line end: a diagnostic line as standard error
// gets it.
std::string diagnostic_line(std::string_view text);

// Writes diagnostic_line(text) on standard error, for a warning: the run
// goes on.
void warn(std::string_view text);

// A diagnostic line built without the heap, for a signal handler.  Text
// beyond `kCap` bytes is dropped.
template <std::size_t kCap>
class FixedLine {
 public:
  // Adds "<program>: ", the name cut to `name_max` bytes.
  void add_program_prefix(std::size_t name_max = kCap) noexcept;
  void add(std::string_view s) noexcept {
    for (char c : s) {
      if (n_ < kCap) text_[n_++] = c;
    }
  }
  // Adds the decimal digits of `v`, with a minus sign when negative.
  void add_number(std::int64_t v) noexcept {
    char digits[24];
    std::size_t k = 0;
    // The magnitude as unsigned, so that the most negative value fits.
    std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    do {
      digits[k++] = static_cast<char>('0' + m % 10);
      m /= 10;
    } while (m != 0);
    if (v < 0) add("-");
    while (k > 0) add(std::string_view(&digits[--k], 1));
  }
  std::string_view text() const noexcept { return {text_, n_}; }
  void write_to_stderr() const noexcept { write_stderr(text()); }

 private:
  char text_[kCap];
  std::size_t n_ = 0;
};

template <std::size_t kCap>
void FixedLine<kCap>::add_program_prefix(std::size_t name_max) noexcept {
  add(program_name().substr(0, name_max));
  add(": ");
}

// `text` with its control characters made visible, for quoting input in a
// diagnostic: carriage return as \r, tab as \t, a backslash doubled, other
// bytes below 0x20 and 0x7f as \xNN (two lower-case hex digits).  Bytes from
// 0x80 up pass unchanged.
std::string visible_text(std::string_view text);

// --- Ends of a run ---------------------------------------------------------

// Flushes and closes every unit and exits with `status`.  A listing that
// cannot be flushed turns a zero status into kExitStreamFailure.
[[noreturn]] void finish(int status);

// Exit status 0, nothing printed.
[[noreturn]] void normal_end();

// A unit that cannot be used: "<program>: <what> on unit <n> (file <name>)",
// exit kExitStreamFailure.
[[noreturn]] void stream_failure(std::int64_t unit, std::string_view what);

// A stream failure of no particular file: "<program>: <what>", exit
// kExitStreamFailure.
[[noreturn]] void stream_failure(std::string_view what);

// A file that could not be opened on `unit`: the unit, the file and the
// system's reason (`err`, an errno value), exit kExitStreamFailure.
[[noreturn]] void open_failure(std::int64_t unit, std::string_view path, int err);

// A call to the system that failed outside the units (a rename, starting a
// program): "<program>: <what>: <the system's reason>", exit
// kExitStreamFailure.
[[noreturn]] void system_failure(std::string_view what, int err);

// A command line the program cannot run with: "<program>: <reason>", then
// `usage_line` when not empty, exit kExitStreamFailure.
[[noreturn]] void command_line_failure(std::string_view reason, std::string_view usage_line = {});

// A text field that is not a number: the unit, its file and the text
// (quoted through visible_text), exit kExitConversion.
[[noreturn]] void conversion_failure(std::int64_t unit, std::string_view text);

// The packing layer's abort: "<program>: <what>", exit kExitAbnormal.
[[noreturn]] void abnormal_end(std::string_view what = "run aborted");

// A call that breaks a routine's contract (a programming error, not bad
// input): `text` alone on standard error, exit kExitInternal.
[[noreturn]] void internal_error(std::string_view text);

// Writes `line` on standard error after every unit is flushed and closed,
// and exits with `status` whatever the flush gave: the end of an xit stop.
[[noreturn]] void stop_after_flush(std::string_view line, int status);

}  // namespace topbin::runtime
