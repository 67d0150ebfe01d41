/*
 * Searches a stream for a field and unpacks its values into g. recget_field comes first, and its
 * result tells decode_field how to treat ibuf and g, so neither may change between the two calls.
 * A search that finds nothing is returned to the caller, while a field that was read but cannot be
 * decoded ends the run.
 */
#include "fieldio/suite/getfld2.h"

#include "fieldio/format/layout.h"
#include "fieldio/suite/label_fields.h"
#include "fieldio/suite/lblchk.h"
#include "fieldio/suite/prtlab.h"
#include "fieldio/suite/recget.h"
#include "runtime/text_lines.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

using runtime::Code;

void getfld2(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep,
             std::int64_t name, std::int64_t level, std::span<std::int64_t> ibuf,
             std::int64_t maxpk, bool& ok) {
  ok = getfld2(nf, g, kind, nstep, name, level, ibuf, maxpk).ok();
}

runtime::Status getfld2(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep,
                        std::int64_t name, std::int64_t level, std::span<std::int64_t> ibuf,
                        std::int64_t maxpk) {
  const runtime::Result<FieldRead> read =
      recget_field(nf, Request{kind, nstep, name, level}, ibuf, maxpk, g);
  if (!read.ok()) return read.status();
  const runtime::Status decoded = decode_field(read.value(), ibuf, g);
  switch (decoded.code()) {
    case Code::ok:
      return {};
    case Code::too_large:
      // The line reports the size of g, such as 2 when a field of 3 values was found.
      runtime::write_line(
          runtime::kListingUnit,
          too_small_line(ibuf, " ARRAY IS TOO SMALL", static_cast<std::int64_t>(g.size())));
      // xit does not return, so control cannot run on into the next case.
      runtime::xit("GETFLD2", -1, decoded.reason());
    case Code::bad_density:
    case Code::bad_dimensions:
      reject_label(ibuf.first(kLabelWords), decoded);
    default:
      prtlab(ibuf.first(kLabelWords));
      runtime::xit("RECUP2", -1, decoded.reason());
  }
}

}  // namespace topbin::fieldio
