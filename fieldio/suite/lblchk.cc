/*
 * Derives the record sizes from a label through record_shape and hands them out, or prints the
 * label and ends the run when the shape is refused.
 */
#include "fieldio/suite/lblchk.h"

#include <string>

#include "fieldio/format/label.h"
#include "fieldio/suite/label_fields.h"
#include "runtime/text_lines.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

void reject_label(std::span<const std::int64_t> ibuf, const runtime::Status& refusal) {
  std::string line = " ";
  append_label_fields(line, ibuf);
  runtime::write_line(runtime::kListingUnit, line);
  runtime::xit("LBLCHK", refusal.is(runtime::Code::bad_density) ? -1 : -2, refusal.reason());
}

void lblchk(std::int64_t& len, std::int64_t& nwds, std::int64_t& npack,
            std::span<const std::int64_t> ibuf) {
  require_label_words(ibuf, "LBLCHK");
  const runtime::Result<RecordShape> shape = record_shape(ibuf);
  // reject_label does not return, so the outputs below are written only from an accepted shape.
  if (!shape.ok()) reject_label(ibuf, shape.status());
  len = shape->record_words;
  nwds = shape->values;
  npack = shape->density;
}

}  // namespace topbin::fieldio
