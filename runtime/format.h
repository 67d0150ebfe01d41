// Fixed-width fields and list lines for the printed output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace topbin::runtime {

// Appends `v` right-aligned in `width` columns; a number that needs more
// columns fills the field with "*".
void append_int(std::string& line, std::int64_t v, int width);

// A list line: items are laid out left to right, at most 80 columns.
//  - text: preceded by one blank when first on its line or after an integer
//    or flag; nothing between two texts in a row;
//  - integer: 22 columns right-justified; flag: 2 columns (" T" / " F");
//    an item that does not fit in the columns left starts a new line.
// end() writes the line(s) to the unit; no trailing blanks are added.
class ListLine {
 public:
  explicit ListLine(std::int64_t unit) : unit_(unit) {}
  ListLine& text(std::string_view t);
  ListLine& integer(std::int64_t v);
  ListLine& flag(bool b);
  void end();
  // The lines built so far, each ended by '\n' (for tests).
  std::string rendered() const;

 private:
  enum class Last { none, text, number };
  void place_field(std::string_view field);
  std::int64_t unit_;
  std::string done_;     // finished lines, '\n'-terminated
  std::string current_;  // line being built
  Last last_ = Last::none;
};

}  // namespace topbin::runtime
