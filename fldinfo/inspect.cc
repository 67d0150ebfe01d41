/*
 * Lists the fields of field files, printing each field before the next is read. fldinfo hands the
 * arguments one by one to a single Inspector; inspect_file opens the file, has size_arrays fit the
 * arrays to it, then alternates getfld2 and print_field until a read gives no field. The two
 * member arrays carry a field from the read to the printing, so the sizing must come after the
 * open and before the first read.
 */
#include "fldinfo/inspect.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "fieldio/format/field_room.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/suite/getfld2.h"
#include "fieldio/suite/lblchk.h"
#include "fieldio/suite/prtlab.h"
#include "fieldio/suite/recget.h"
#include "fldinfo/field_summary.h"
#include "fldinfo/summary_lines.h"
#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"
#include "runtime/run_array.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::fldinfo {
namespace {

constexpr std::int64_t kUnit = 1;

}  // namespace

// Makes room for the first field of the file on kUnit.  A field too large
// to be given memory ends the run, naming the file and the system's reason.
void Inspector::size_arrays(const std::string& name) {
  const std::int64_t room = fieldio::first_field_room(runtime::binary_reader(kUnit));
  // Capacity never shrinks: after room for 500 values, a file needing 100 keeps the arrays as they
  // are.
  if (room <= capacity_) return;
  runtime::Status had = values_array_.allocate(room);
  // The label sits ahead of the data, so 1000 values take kLabelWords + 1000 words. Skipped when
  // the first allocation failed, which keeps that error in had.
  if (had.ok()) had = ibuf_array_.allocate(fieldio::kLabelWords + room);
  if (!had.ok()) {
    runtime::warn(
        "the first field of " + name + " holds " + std::to_string(room) +
        " values, and arrays for them cannot be allocated: " + std::strerror(had.error()));
    runtime::finish(runtime::kExitStreamFailure);
  }
  // Set only once both arrays have grown, since getfld2 is given it as the limit.
  capacity_ = room;
}

void Inspector::print_field() const {
  const std::span<std::int64_t> ibuf = ibuf_array_.span();
  const std::span<double> values = values_array_.span();
  fieldio::prtlab(ibuf);
  std::int64_t len = 0, nwds = 0, npack = 0;
  fieldio::lblchk(len, nwds, npack, ibuf);
  // getfld2 refused any field with more values than the array holds; the
  // reader leaves the text words of the data record in memory form.
  const auto count = static_cast<std::size_t>(nwds > 0 ? nwds : 0);
  const std::span<const std::int64_t> record(ibuf);
  // len counts the label words too, so a len of kLabelWords + 100 yields 100 data words. The clamp
  // to 0 keeps a shorter len from turning into a huge unsigned count.
  const std::string lines = field_lines(
      record.first(fieldio::kLabelWords), std::span<const double>(values.first(count)),
      record.subspan(fieldio::kLabelWords, static_cast<std::size_t>(std::max<std::int64_t>(
                                               len - fieldio::kLabelWords, 0))));
  std::string_view rest = lines;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    runtime::write_line(runtime::kListingUnit, rest.substr(0, end));
    // Every line must end in a newline: with npos, end + 1 would wrap to 0 and the loop would
    // never finish.
    rest.remove_prefix(end + 1);
  }
}

std::string_view usage_text() {
  return R"(Usage: fldinfo FILE [FILE ...]
       fldinfo -h | --help | --version

Prints every field of each field file FILE: its label line, then one line
with the count, minimum, maximum and mean of its present values and the count
of its missing values (within 1.E32 of 1.E38), or, for a "LABL" or "CHAR"
record, its text. Files are only read, never created or changed.

Exit status:
    0  every file was read to its end
  134  a file is damaged or cut short (FLDINFO -4), or a field is larger
       than the first field of its file (or than 65341 values, when the
       first is smaller); the last line of the output names the routine
    2  no file named, a file could not be opened or read, or memory for
       its first field could not be had
  136  a floating-point trap (a NaN in the data, or a sum that overflows)
   70  internal error
)";
}

std::string_view version_text() { return "fldinfo " TOPBIN_VERSION "\n"; }

void Inspector::inspect_file(std::string_view path, bool name_it) {
  const std::string name(path);
  // The stream layer creates an absent file; the inspector must not.
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) runtime::open_failure(kUnit, path, errno);
  runtime::open_unit(kUnit, path, runtime::FileKind::binary);
  size_arrays(name);

  for (std::int64_t field = 1;; ++field) {
    const bool first = field == 1;
    // Set ahead of the read so that it covers both the unpacking and the statistics of this field.
    runtime::set_trap_field(runtime::TrapField::input, field);
    const runtime::Status verdict = fieldio::getfld2(kUnit, values_array_.span(), -1, -1, -1, -1,
                                                     ibuf_array_.span(), capacity_);
    if (!verdict.ok()) {
      // A clean end of file also arrives as a verdict that is not ok; if this call returns, the
      // loop ends and the unit is closed for the next file.
      fieldio::stop_if_damaged(verdict, kUnit, "FLDINFO");
      break;
    }
    if (first && name_it) runtime::write_line(runtime::kListingUnit, "==> " + name + " <==");
    print_field();
  }
  runtime::close_unit(kUnit);
}

void fldinfo() {
  const std::int64_t n = runtime::arg_count();
  if (n < 1) {
    runtime::write_line(runtime::kStderrUnit, usage_text().substr(0, usage_text().find('\n')));
    runtime::finish(runtime::kExitStreamFailure);
  }
  Inspector inspector;
  for (std::int64_t i = 1; i <= n; ++i) inspector.inspect_file(runtime::arg(i), n > 1);
  runtime::finish(runtime::kExitNormal);
}

}  // namespace topbin::fldinfo
