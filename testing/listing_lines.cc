/*
 * Writes out the expected card and listing text by plain padding and joining. Numbers go through
 * right, which sets the column widths, and the whole-line helpers put fixed words around them.
 */
#include "testing/listing_lines.h"

namespace topbin::testing {

std::string card_text(std::initializer_list<const char*> fields) {
  std::string c(10, ' ');
  for (const char* f : fields) {
    std::string s = f;
    // A field may have at most 10 characters, as the unsigned subtraction would wrap for a longer
    // one. The fields "5" and "12" give a card of 30 columns, with the digits ending in columns 20
    // and 30.
    c += std::string(10 - s.size(), ' ') + s;
  }
  return c;
}

std::string card(std::initializer_list<const char*> fields) { return card_text(fields) + "\n"; }

std::string card_line(const std::string& text) {
  return text + std::string(80 - text.size(), ' ') + "\n";
}

std::string right(std::int64_t v, std::size_t width) {
  std::string s = std::to_string(v);
  // A number that just fills the width is still printed: 123 in 3 columns stays "123", but in 2 it
  // becomes "**".
  if (s.size() > width) return std::string(width, '*');
  return std::string(width - s.size(), ' ') + s;
}

std::string v22(std::int64_t v) { return right(v, 22); }

std::string termination_line(std::string_view name, std::int64_t n) {
  const std::string fill(8, n >= 0 ? '-' : '*');
  std::string name8(name.substr(0, 8));
  name8.resize(8, ' ');
  std::string line = "0" + fill + "  END  " + name8;
  for (int i = 0; i < 9; ++i) line += fill;
  return line + right(n, 8);
}

std::string params_one(std::int64_t length) {
  return " READ IN" + v22(7) + "  INPUT PARAMETERS.\n USING" + v22(1) +
         "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =" + v22(length) +
         "\n  SAVE ONLY COMPLETE BINS = F\n";
}

std::string count_lines(std::int64_t nin, std::int64_t nout) {
  return "0" + right(nin, 10) + " RECORD(S) PROCESSED.\n0" + right(nout, 10) +
         " RECORD(S) WRITTEN OUT.\n";
}

std::string end_line(std::int64_t n) { return termination_line("TOPBIN", n) + "\n"; }

// With a kind and name of four characters the line has 1 + 4 + 10 + 2 + 4 + 10 + 4 * 8 = 63
// columns before its line end.
std::string prtlab_line(const Label& l) {
  return std::string(" ") + l.kind + right(l.nstep, 10) + "  " + l.name + right(l.level, 10) +
         right(l.dim1, 8) + right(l.dim2, 8) + right(l.extra, 8) + right(l.npack, 8) + "\n";
}

}  // namespace topbin::testing
