/*
 * Builds message text from a field's 8-word label by appending to a string: words 0 and 2 as four
 * characters each, the other six as integers.
 */
#include "fieldio/label_fields.h"

#include "runtime/format.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

void require_label_words(std::span<const std::int64_t> buffer, std::string_view routine) {
  // The formatters below index words 0 to 7 unchecked, so callers need this first; exactly 8 words
  // pass.
  if (buffer.size() < 8) {
    std::string text(routine);
    text += " CALLED WITH A BUFFER SHORTER THAN A LABEL";
    runtime::internal_error(text);
  }
}

void append_four_chars(std::string& line, std::int64_t word) {
  const auto bits = static_cast<std::uint64_t>(word);
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first, as nc4to8 packs them: for "GRID", i = 0 takes G from bits 0 to 7 and i =
    // 3 takes D from bits 24 to 31.
    line.push_back(static_cast<char>((bits >> (8 * i)) & 0xFFu));
  }
}

void append_label_fields(std::string& line, std::span<const std::int64_t> label) {
  append_four_chars(line, label[0]);
  runtime::append_int(line, label[1], 10);
  line += "  ";
  append_four_chars(line, label[2]);
  for (std::size_t i = 3; i < 8; ++i) {
    runtime::append_int(line, label[i], 6);
  }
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
