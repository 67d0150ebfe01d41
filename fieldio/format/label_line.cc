/*
 * Builds the printed label by appending fixed-width pieces to one string, so each column's place
 * rests on the widths before it: 1 + 4 + 10 + 2 + 4 + 10 + 4 x 8 = 63.
 */
#include "fieldio/format/label_line.h"

#include "fieldio/format/label.h"
#include "runtime/coding.h"
#include "runtime/format.h"

namespace topbin::fieldio {

void append_four_chars(std::string& line, std::int64_t word) {
  coding::append_word_chars(line, word, 4);
}

std::string label_line(std::span<const std::int64_t, kLabelWords> label) {
  std::string line = " ";
  append_four_chars(line, label[kKind]);
  runtime::append_int(line, label[kStep], 10);
  line += "  ";
  append_four_chars(line, label[kName]);
  runtime::append_int(line, label[kLevel], 10);
  // Relies on kDim1 to kDensity being consecutive words.
  for (std::size_t i = kDim1; i <= kDensity; ++i) runtime::append_int(line, label[i], 8);
  return line;
}

}  // namespace topbin::fieldio
