#include "runtime/xit.h"

#include <string>

#include "runtime/exit_status.h"
#include "runtime/format.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"

namespace topbin::runtime {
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
  write_stderr(line);
  exit_process(kExitAbnormal);
}

void xit(std::string_view name, std::int64_t n) { xit(name, n, "run aborted"); }

void abnormal_end(std::string_view what) {
  bool ok = flush_close_all();
  std::string notice(program_name());
  notice += ": ";
  notice += what;
  notice += '\n';
  write_stderr(notice);
  (void)ok;
  exit_process(kExitAbnormal);
}

void normal_end() { finish(kExitNormal); }

void stop_with_message(std::string_view text) {
  flush_close_all();
  std::string line(text);
  line += "\n";
  write_stderr(line);
  exit_process(kExitInternal);
}

}  // namespace topbin::runtime
