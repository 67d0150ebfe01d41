/*
 * Ends a run: the termination line goes to the listing first, then the status picks a normal end
 * or a stop with its reason on standard error. Both endings leave the process, so no caller gets
 * control back.
 */
#include "runtime/xit.h"

#include <string>

#include "runtime/exit_status.h"
#include "runtime/format.h"
#include "runtime/text_lines.h"
#include "runtime/units.h"

namespace topbin::runtime {

std::string termination_line(std::string_view name, std::int64_t n) {
  const std::string_view fill = n >= 0 ? "--------" : "********";
  std::string line = "0";
  line += fill;
  line += "  END  ";
  std::string name8(name.substr(0, 8));
  name8.resize(8, ' ');
  line += name8;
  // Nine fills of 8 make 72, so the line has 1 + 8 + 7 + 8 + 72 + 8 = 104 characters.
  for (int i = 0; i < 9; ++i) line += fill;
  append_int(line, n, 8);
  return line;
}

std::string stop_reason_line(std::string_view name, std::int64_t n, std::string_view reason) {
  std::string text(name);
  text += ' ';
  text += std::to_string(n);
  text += ": ";
  text += reason;
  std::string line = diagnostic_line(text);
  // The character dropped is the line end, which xit puts back when it writes the line.
  line.pop_back();
  return line;
}

void xit(std::string_view name, std::int64_t n, std::string_view reason) {
  write_line(kListingUnit, termination_line(name, n));
  // Below -100 the line is starred but the run ends as a normal one.
  if (n >= 0 || n < -100) normal_end();
  stop_after_flush(stop_reason_line(name, n, reason) + '\n', kExitAbnormal);
}

void xit(std::string_view name, std::int64_t n) { xit(name, n, "run aborted"); }

}  // namespace topbin::runtime
