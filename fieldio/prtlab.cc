/*
 * Formats a label as one line of text and writes it to unit 6, after checking that the buffer
 * holds 8 words.
 */
#include "fieldio/prtlab.h"

#include "fieldio/label_fields.h"
#include "runtime/format.h"
#include "runtime/text_lines.h"

namespace topbin::fieldio {

std::string label_line(std::span<const std::int64_t> ibuf) {
  require_label_words(ibuf, "PRTLAB");
  std::string line = " ";
  append_four_chars(line, ibuf[0]);
  runtime::append_int(line, ibuf[1], 10);
  line += "  ";
  append_four_chars(line, ibuf[2]);
  // Words 3 to 7 are passed 10 and 8 here but 6 in append_label_fields, so that function cannot
  // replace this code.
  runtime::append_int(line, ibuf[3], 10);
  for (std::size_t i = 4; i < 8; ++i) {
    runtime::append_int(line, ibuf[i], 8);
  }
  return line;
}

void prtlab(std::span<const std::int64_t> ibuf) { runtime::write_line(6, label_line(ibuf)); }

}  // namespace topbin::fieldio
