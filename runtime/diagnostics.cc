#include "runtime/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/exit_status.h"
#include "runtime/startup.h"
#include "runtime/unit_table.h"

namespace topbin::runtime {

void write_stderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void exit_process(int status) { std::_Exit(status); }

void fatal_stop(std::string_view line, int status) {
  write_stderr(line);
  flush_close_all();
  exit_process(status);
}

void stream_failure(std::int64_t unit, std::string_view what) {
  std::string msg(program_name());
  msg += ": ";
  msg += what;
  msg += " on unit " + std::to_string(unit);
  if (is_connected(unit)) {
    msg += " (file ";
    msg += unit_file_name(unit);
    msg += ")";
  }
  msg += "\n";
  fatal_stop(msg, kExitStreamFailure);
}

void open_failure(std::int64_t unit, std::string_view path, int err) {
  std::string msg(program_name());
  msg += ": cannot open file ";
  msg += path;
  msg += " on unit " + std::to_string(unit) + ": ";
  msg += std::strerror(err);
  msg += "\n";
  fatal_stop(msg, kExitStreamFailure);
}

std::string visible_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\') {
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

void conversion_failure(std::int64_t unit, std::string_view text) {
  std::string msg(program_name());
  msg += ": input conversion error on unit " + std::to_string(unit);
  if (is_connected(unit)) {
    msg += " (file ";
    msg += unit_file_name(unit);
    msg += ")";
  }
  msg += ": not a number: \"";
  msg += visible_text(text);
  msg += "\"\n";
  fatal_stop(msg, kExitConversion);
}

}  // namespace topbin::runtime
