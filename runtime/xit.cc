#include "runtime/xit.h"

#include <unistd.h>

#include <cstdlib>

#include "runtime/exit_status.h"
#include "runtime/format.h"
#include "runtime/startup.h"
#include "runtime/stream.h"

namespace topbin::runtime {
namespace {
ExitHook exit_hook = nullptr;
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

void xit(std::string_view name, std::int64_t n) {
  write_line(6, termination_line(name, n));
  if (n <= -1 && n >= -100) abnormal_end();
  normal_end();
}

void abnormal_end() {
  bool ok = flush_close_all();
  std::string notice(program_name());
  notice += ": run aborted\n";
  (void)!::write(2, notice.data(), notice.size());
  (void)ok;
  exit_process(kExitAbnormal);
}

void normal_end() { finish(kExitNormal); }

void stop_with_message(std::string_view text) {
  flush_close_all();
  std::string line(text);
  line += "\n";
  (void)!::write(2, line.data(), line.size());
  exit_process(kExitInternal);
}

}  // namespace topbin::runtime
