#include "runtime/xit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/exit_status.h"
#include "runtime/format.h"
#include "runtime/startup.h"
#include "runtime/stream.h"

namespace topbin::runtime {
namespace {
ExitHook exit_hook = nullptr;

void write_stderr_all(std::string_view s) {
  while (!s.empty()) {
    ssize_t w = ::write(2, s.data(), s.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(w));
  }
}
}  // namespace

void set_exit_hook(ExitHook hook) { exit_hook = hook; }

void exit_process(int status) {
  if (exit_hook != nullptr) exit_hook(status);
  std::_Exit(status);
}

std::string termination_line(std::string_view name, std::int64_t n) {
  const std::string_view fill = n >= 0 ? "--------" : "********";
  std::string line = "0";
  line += fill;
  line += "  END  ";
  std::string name8(name.substr(0, 8));
  name8.resize(8, ' ');
  line += name8;
  for (int i = 0; i < 9; ++i) line += fill;
  append_int(line, n, 8);
  return line;
}

void finish(int status) {
  bool ok = flush_close_all();
  if (!ok && status == kExitNormal) status = kExitStreamFailure;
  exit_process(status);
}

std::string stop_reason_line(std::string_view name, std::int64_t n, std::string_view reason) {
  std::string line(program_name());
  line += ": ";
  line += name;
  line += ' ';
  line += std::to_string(n);
  line += ": ";
  line += reason;
  return line;
}

void xit(std::string_view name, std::int64_t n, std::string_view reason) {
  write_line(6, termination_line(name, n));
  // Below -100 the line is starred but the run ends as a normal one.
  if (n >= 0 || n < -100) normal_end();
  std::string line = stop_reason_line(name, n, reason);
  line += '\n';
  bool ok = flush_close_all();
  (void)ok;
  write_stderr_all(line);
  exit_process(kExitAbnormal);
}

void xit(std::string_view name, std::int64_t n) { xit(name, n, "run aborted"); }

void abnormal_end(std::string_view what) {
  bool ok = flush_close_all();
  std::string notice(program_name());
  notice += ": ";
  notice += what;
  notice += '\n';
  write_stderr_all(notice);
  (void)ok;
  exit_process(kExitAbnormal);
}

void normal_end() { finish(kExitNormal); }

void stop_with_message(std::string_view text) {
  flush_close_all();
  std::string line(text);
  line += "\n";
  write_stderr_all(line);
  exit_process(kExitInternal);
}

}  // namespace topbin::runtime
