/*
 * Builds printed lines in memory and writes them out in one go. Text is appended directly, while
 * integers and flags pass through place_field(), the one place where a line is broken. last_
 * carries the kind of the previous item, from which text() decides on a blank. Nothing reaches the
 * unit before end(), which also resets the object for reuse.
 */
#include "runtime/format.h"

#include <charconv>

#include "runtime/text_lines.h"

namespace topbin::runtime {
namespace {
constexpr std::size_t kListColumns = 80;
constexpr int kIntegerColumns = 22;
}  // namespace

void append_int(std::string& line, std::int64_t v, int width) {
  // The longest value, the minimum with its sign, takes 20 characters, so the conversion always
  // fits.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  auto len = static_cast<int>(end - digits);
  if (len > width) {
    line.append(static_cast<std::size_t>(width), '*');
    return;
  }
  line.append(static_cast<std::size_t>(width - len), ' ');
  line.append(digits, static_cast<std::size_t>(len));
}

ListLine& ListLine::text(std::string_view t) {
  if (current_.empty() || last_ == Last::number) current_ += ' ';
  current_ += t;
  last_ = Last::text;
  return *this;
}

void ListLine::place_field(std::string_view field) {
  // After 19 columns of text, two integers reach 63; a third would reach 85, so it opens a new
  // line.
  if (!current_.empty() && current_.size() + field.size() > kListColumns) {
    done_ += current_;
    done_ += '\n';
    current_.clear();
  }
  current_ += field;
  last_ = Last::number;
}

ListLine& ListLine::integer(std::int64_t v) {
  std::string field;
  append_int(field, v, kIntegerColumns);
  place_field(field);
  return *this;
}

ListLine& ListLine::flag(bool b) {
  place_field(b ? " T" : " F");
  return *this;
}

std::string ListLine::rendered() const { return done_ + current_ + '\n'; }

void ListLine::end() {
  std::string all = rendered();
  std::size_t start = 0;
  while (start < all.size()) {
    // rendered() ends in '\n', so a newline is always found.
    std::size_t nl = all.find('\n', start);
    write_line(unit_, std::string_view(all).substr(start, nl - start));
    start = nl + 1;
  }
  done_.clear();
  current_.clear();
  last_ = Last::none;
}

}  // namespace topbin::runtime
