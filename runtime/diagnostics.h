// The fatal ends of a run that the stream layer and start-up share, and the
// one writer of standard error.  Each stop writes one line on standard
// error, flushes and closes every unit and ends the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace topbin::runtime {

// Writes `text` to standard error (file descriptor 2), retrying short writes;
// gives up silently when standard error cannot be written.
void write_stderr(std::string_view text);

// Writes `line` (ending in a line feed) on standard error, flushes and
// closes every unit and ends the process with `status`.
[[noreturn]] void fatal_stop(std::string_view line, int status);

// Ends the process with `status` (streams must already be flushed).
[[noreturn]] void exit_process(int status);

// Stops the run: "<program>: <what> on unit <n> (file <name>)" on standard
// error, exit kExitStreamFailure.
[[noreturn]] void stream_failure(std::int64_t unit, std::string_view what);

// Stops the run for a file that could not be opened: the unit, the file and
// the system's reason (`err`, an errno value), exit kExitStreamFailure.
[[noreturn]] void open_failure(std::int64_t unit, std::string_view path, int err);

// `text` with its control characters made visible, for quoting input in a
// diagnostic: carriage return as \r, tab as \t, a backslash doubled, other
// bytes below 0x20 and 0x7f as \xNN (two lower-case hex digits).  Bytes from
// 0x80 up pass unchanged.
std::string visible_text(std::string_view text);

// Stops the run for a text field that is not a number: the unit, its file
// and the text (quoted through visible_text), exit kExitConversion.
[[noreturn]] void conversion_failure(std::int64_t unit, std::string_view text);

}  // namespace topbin::runtime
