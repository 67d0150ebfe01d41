/*
 * Builds the program's diagnostic lines, writes them to standard error and ends the process with a
 * matching exit status. The failure functions put their text together first, while the units are
 * still open, and then take one of two ways out. stop_with_line tells the reason before it flushes
 * and closes the units; stop_after_flush closes them first, so its line comes last. finish has no
 * line of its own and reports just a failed close.
 */
#include "runtime/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/descriptor_io.h"
#include "runtime/exit_status.h"
#include "runtime/startup.h"
#include "runtime/unit_table.h"

namespace topbin::runtime {
namespace {

// _Exit runs no atexit handlers or static destructors and need not flush stdio, so unit output
// must be flushed before this call.
[[noreturn]] void exit_process(int status) { std::_Exit(status); }

// Flushes and closes every unit; a failure is told on standard error.
// False when pending output was lost.
bool close_all_streams() {
  const Status closed = flush_close_all();
  if (!closed.ok()) write_stderr(diagnostic_line(closed.reason()));
  return closed.ok();
}

// Writes `text` as a diagnostic line, then flushes and closes every unit and
// exits with `status`.
[[noreturn]] void stop_with_line(std::string_view text, int status) {
  // Written first, so the reason stands ahead of a message about a failed close. That failure does
  // not change status.
  write_stderr(diagnostic_line(text));
  close_all_streams();
  exit_process(status);
}

// " (file <name>)" for a connected unit, so that the diagnostic names it.
std::string file_of(std::int64_t unit) {
  // The result starts with a blank so that it can be appended directly; an unconnected unit adds
  // nothing.
  if (!is_connected(unit)) return {};
  std::string text = " (file ";
  text += unit_file_name(unit);
  text += ")";
  return text;
}

}  // namespace

void write_stderr(std::string_view text) noexcept {
  // Kept so that a caller can still use errno after a warning. A failed write is dropped.
  const int saved_errno = errno;
  (void)write_all(2, text.data(), text.size());
  errno = saved_errno;
}

std::string diagnostic_line(std::string_view text) {
  std::string line(program_name());
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

void warn(std::string_view text) { write_stderr(diagnostic_line(text)); }

std::string visible_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up are not taken for control characters where char is
    // signed; they pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\') {
      // Doubled, so that a backslash in the input cannot be mistaken for an escape made here. Byte
      // 0x1b, for example, becomes \x1b.
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

void finish(int status) {
  const bool ok = close_all_streams();
  // Lost output turns a normal end into a failure, but a status that already tells of another
  // outcome is kept.
  if (!ok && status == kExitNormal) status = kExitStreamFailure;
  exit_process(status);
}

void normal_end() { finish(kExitNormal); }

void stream_failure(std::int64_t unit, std::string_view what) {
  std::string text(what);
  text += " on unit " + std::to_string(unit);
  text += file_of(unit);
  stop_with_line(text, kExitStreamFailure);
}

void stream_failure(std::string_view what) { stop_with_line(what, kExitStreamFailure); }

void open_failure(std::int64_t unit, std::string_view path, int err) {
  std::string text = "cannot open file ";
  text += path;
  text += " on unit " + std::to_string(unit) + ": ";
  text += std::strerror(err);
  stop_with_line(text, kExitStreamFailure);
}

void system_failure(std::string_view what, int err) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  stop_with_line(text, kExitStreamFailure);
}

void command_line_failure(std::string_view reason, std::string_view usage_line) {
  // Reason and usage line are joined so that they go out in one write_stderr call.
  std::string lines = diagnostic_line(reason);
  if (!usage_line.empty()) {
    lines += usage_line;
    lines += '\n';
  }
  write_stderr(lines);
  close_all_streams();
  exit_process(kExitStreamFailure);
}

void conversion_failure(std::int64_t unit, std::string_view text) {
  std::string what = "input conversion error on unit " + std::to_string(unit);
  what += file_of(unit);
  what += ": not a number: \"";
  what += visible_text(text);
  what += "\"";
  stop_with_line(what, kExitConversion);
}

void stop_after_flush(std::string_view line, int status) {
  // The result is not needed: status stands, and a failed close has already been reported. The
  // caller's line must bring its own newline.
  close_all_streams();
  write_stderr(line);
  exit_process(status);
}

void abnormal_end(std::string_view what) { stop_after_flush(diagnostic_line(what), kExitAbnormal); }

void internal_error(std::string_view text) {
  // Unlike abnormal_end, this line does not carry the program name.
  std::string line(text);
  line += '\n';
  stop_after_flush(line, kExitInternal);
}

}  // namespace topbin::runtime
