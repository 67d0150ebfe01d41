// Arbitrary bytes as an input field file: every field is searched for, read
// and unpacked until the reader reports no more.  The run must end either at
// a clean end or a damage report, or through one of the reader's own stops
// (label check, buffer too small); never by a crash or undefined behaviour.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fieldio/field_limits.h"
#include "fieldio/getfld2.h"
#include "fieldio/recget.h"
#include "fuzz/fuzz_harness.h"
#include "runtime/exit_status.h"
#include "runtime/unit_table.h"
#include "fieldio/record_framing.h"

namespace {

using topbin::fieldio::kMaxValues;

double g[kMaxValues];
std::int64_t ibuf[topbin::fieldio::kRecordBufferWords];

void read_every_field(const std::string& path) {
  using topbin::fieldio::RecordStatus;
  topbin::runtime::open_unit(1, path, topbin::runtime::FileKind::binary);
  std::int64_t fields = 0;
  bool ok = true;
  while (ok) {
    topbin::fieldio::getfld2(1, g, -1, -1, -1, -1, ibuf, kMaxValues, ok);
    if (ok) ++fields;
  }
  const topbin::fieldio::ReadReport report = topbin::fieldio::last_read(1);
  topbin::fuzz::check(
      report.status == RecordStatus::end_of_file || report.status == RecordStatus::damaged,
      "reader stopped without an end of file or a damage report");
  // The report names the field after the last one read.
  topbin::fuzz::check(report.field == fields + 1, "damage or end reported at the wrong field");
}

}  // namespace

extern "C" int TOPBIN_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  const std::string path = topbin::fuzz::scratch_file("reader.fld", data, size);
  topbin::fuzz::begin_input();
  try {
    read_every_field(path);
  } catch (const topbin::fuzz::RunEnded& end) {
    topbin::fuzz::check_status(end, {topbin::runtime::kExitAbnormal}, "field reader");
  }
  topbin::fuzz::end_input();
  ::unlink(path.c_str());
  return 0;
}
