/*
 * Builds the label text for printed lines and stops the run on a buffer too short for a label.
 * append_label_fields reads fixed positions without a length check, so its callers must already
 * know that eight words are there.
 */
#include "fieldio/suite/label_fields.h"

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "runtime/coding.h"
#include "runtime/format.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

void require_label_words(std::span<const std::int64_t> buffer, std::string_view routine) {
  if (static_cast<std::int64_t>(buffer.size()) < kLabelWords) {
    std::string text(routine);
    text += " CALLED WITH A BUFFER SHORTER THAN A LABEL";
    runtime::internal_error(text);
  }
}

void append_label_fields(std::string& line, std::span<const std::int64_t> label) {
  append_four_chars(line, label[kKind]);
  runtime::append_int(line, label[kStep], 10);
  line += "  ";
  append_four_chars(line, label[kName]);
  // Five fields of width 6 follow the 20 columns above (4 + 10 + 2 + 4), which makes 50.
  for (std::size_t i = kLevel; i <= kDensity; ++i) runtime::append_int(line, label[i], 6);
}

std::string too_small_line(std::span<const std::int64_t> label, std::string_view what,
                           std::int64_t capacity) {
  std::string line = "0";
  append_label_fields(line, label);
  line += "     ";
  line += what;
  runtime::append_int(line, capacity, 6);
  return line;
}

}  // namespace topbin::fieldio
