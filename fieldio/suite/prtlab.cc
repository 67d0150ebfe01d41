/*
 * Prints one label line on the listing unit, with the length check first because the label words
 * are then taken unchecked.
 */
#include "fieldio/suite/prtlab.h"

#include "fieldio/format/label_line.h"
#include "fieldio/format/layout.h"
#include "fieldio/suite/label_fields.h"
#include "runtime/text_lines.h"
#include "runtime/units.h"

namespace topbin::fieldio {

void prtlab(std::span<const std::int64_t> ibuf) {
  require_label_words(ibuf, "PRTLAB");
  runtime::write_line(runtime::kListingUnit, label_line(ibuf.first<kLabelWords>()));
}

}  // namespace topbin::fieldio
