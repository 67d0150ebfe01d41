#include "fieldio/lblchk.h"

#include <string>

#include "fieldio/label.h"
#include "fieldio/label_fields.h"
#include "fieldio/reasons.h"
#include "runtime/text_lines.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

namespace {

[[noreturn]] void reject(std::span<const std::int64_t> ibuf, std::int64_t status) {
  std::string line = " ";
  append_label_fields(line, ibuf);
  runtime::write_line(6, line);
  runtime::xit("LBLCHK", status,
               label_fault_reason(
                   ibuf, status == -1 ? LabelFault::density_out_of_range : LabelFault::too_large));
}

}  // namespace

void lblchk(std::int64_t& len, std::int64_t& nwds, std::int64_t& npack,
            std::span<const std::int64_t> ibuf) {
  require_label_words(ibuf, "LBLCHK");
  RecordShape shape;
  switch (record_shape(ibuf, shape)) {
    case LabelFault::density_out_of_range:
      reject(ibuf, -1);
    case LabelFault::too_large:
      reject(ibuf, -2);
    case LabelFault::none:
      break;
  }
  len = shape.record_words;
  nwds = shape.values;
  npack = shape.density;
}

}  // namespace topbin::fieldio
