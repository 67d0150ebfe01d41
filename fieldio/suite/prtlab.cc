#include "fieldio/suite/prtlab.h"

#include "fieldio/format/label.h"
#include "fieldio/suite/label_fields.h"
#include "runtime/format.h"
#include "runtime/text_lines.h"
#include "runtime/units.h"

namespace topbin::fieldio {

std::string label_line(std::span<const std::int64_t> ibuf) {
  require_label_words(ibuf, "PRTLAB");
  std::string line = " ";
  append_four_chars(line, ibuf[kKind]);
  runtime::append_int(line, ibuf[kStep], 10);
  line += "  ";
  append_four_chars(line, ibuf[kName]);
  runtime::append_int(line, ibuf[kLevel], 10);
  for (std::size_t i = kDim1; i <= kDensity; ++i) runtime::append_int(line, ibuf[i], 8);
  return line;
}

void prtlab(std::span<const std::int64_t> ibuf) {
  runtime::write_line(runtime::kListingUnit, label_line(ibuf));
}

}  // namespace topbin::fieldio
