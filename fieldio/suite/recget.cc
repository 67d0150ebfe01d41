/*
 * Reads a requested field through a numbered unit and turns the reader's status into a returned
 * result or a stopped run. A field found, a clean end and damage go back to the caller; a read
 * error, a label that cannot be sized or a record too long for the buffer ends the run. A caller
 * for whom damage is fatal passes the returned status on to stop_if_damaged.
 */
#include "fieldio/suite/recget.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "fieldio/suite/label_fields.h"
#include "fieldio/suite/lblchk.h"
#include "runtime/diagnostics.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

namespace {

std::int64_t unit_of(std::int64_t nfl) {
  // A unit number outside the stream layer's range is left for it to refuse;
  // the magnitude is taken without overflow.
  if (nfl < -runtime::kMaxUnit) return nfl;
  return nfl < 0 ? -nfl : nfl;
}

}  // namespace

runtime::Result<FieldRead> recget_field(std::int64_t nfl, const Request& request,
                                        std::span<std::int64_t> ibuf, std::int64_t maxpk,
                                        std::span<double> g) {
  require_label_words(ibuf, "RECGET");
  const std::int64_t nf = unit_of(nfl);
  // The rewind must precede the reading of the record count below, so that the field number
  // reported counts from the start of the file.
  if (nfl < 0) runtime::rewind_unit(nf);
  runtime::DescriptorReader& reader = runtime::binary_reader(nf);
  runtime::Result<FieldRead> read = read_field(reader, runtime::record_count(nf), request, ibuf,
                                               maxpk, g, runtime::unit_file_name(nf));
  if (read.ok()) return read;
  const Status& status = read.status();
  switch (status.code()) {
    case Code::end:
    case Code::damaged:
      return read;
    case Code::read_failed:
      runtime::stream_failure(nf, std::string("read error: ") + std::strerror(status.error()));
    // The chosen label is already in ibuf at this point, and reject_label takes it from there.
    case Code::bad_density:
    case Code::bad_dimensions:
      reject_label(ibuf.first(kLabelWords), status);
    default: {
      // The data record is longer than the room behind the label.
      const std::int64_t room =
          std::min<std::int64_t>(maxpk, static_cast<std::int64_t>(ibuf.size()) - kLabelWords);
      runtime::write_line(runtime::kListingUnit,
                          too_small_line(ibuf, " BUFFER IS TOO SMALL", room));
      runtime::xit("RECGET", -1, status.reason());
    }
  }
}

void stop_if_damaged(const Status& verdict, std::int64_t nf, std::string_view routine) {
  if (!verdict.is(Code::damaged)) return;
  // nf may carry the sign that asked for a rewind, so the name is looked up by its magnitude.
  const std::string file(runtime::unit_file_name(unit_of(nf)));
  runtime::write_line(6, damaged_stop_line(file, verdict.number()));
  runtime::xit(routine, -4, verdict.reason());
}

}  // namespace topbin::fieldio
