/*
 * Checks a label through record_shape and hands back its record length, value count and density; a
 * faulty label is instead written to unit 6 and passed to xit with a reason.
 */
#include "fieldio/lblchk.h"

#include <string>

#include "fieldio/label.h"
#include "fieldio/label_fields.h"
#include "fieldio/reasons.h"
#include "runtime/text_lines.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

void reject_label(std::span<const std::int64_t> ibuf, LabelFault fault) {
  std::string line = " ";
  append_label_fields(line, ibuf);
  runtime::write_line(6, line);
  // Only a density fault gives -1; every other fault gives -2.
  runtime::xit("LBLCHK", fault == LabelFault::density_out_of_range ? -1 : -2,
               label_fault_reason(ibuf, fault));
}

void lblchk(std::int64_t& len, std::int64_t& nwds, std::int64_t& npack,
            std::span<const std::int64_t> ibuf) {
  require_label_words(ibuf, "LBLCHK");
  RecordShape shape;
  const LabelFault fault = record_shape(ibuf, shape);
  if (fault != LabelFault::none) reject_label(ibuf, fault);
  len = shape.record_words;
  nwds = shape.values;
  npack = shape.density;
}

}  // namespace topbin::fieldio
