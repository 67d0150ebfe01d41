// What the inspector prints for one field: statistics of its values, or the
// text of a "LABL" or "CHAR" record.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace topbin::fldinfo {

// Statistics of a field's values.  A value x is missing when
// |x - 1.E38| < 1.E32; every other value is present.
struct FieldStats {
  std::int64_t present = 0;  // number of present values
  std::int64_t missing = 0;  // number of missing values
  double min = 0.0;          // smallest present value (when present > 0)
  double max = 0.0;          // largest present value (when present > 0)
  double sum = 0.0;          // present values added in index order
};

// Statistics of values[0 .. values.size()).  "SPEC" and "FOUR" fields are
// passed as their real words, real and imaginary parts alike.  A NaN trips
// the invalid-operation trap in the missing-value comparison, and a sum that
// overflows trips the overflow trap, as in the main program.
FieldStats field_stats(std::span<const double> values);

// The statistics line, 99 columns, no line end:
//
//   col  1      blank
//   col  2-3    "N="
//   col  4-13   present count, width 10
//   col 14-22   " MISSING="
//   col 23-32   missing count, width 10
//   col 33-37   " MIN="
//   col 38-54   minimum, width 17
//   col 55-59   " MAX="
//   col 60-76   maximum, width 17
//   col 77-82   " MEAN="
//   col 83-99   mean (sum / present count), width 17
//
// A real is printed as "%17.9E" (ten significant digits, C locale).  With no
// present value the three real fields read "NONE", right-aligned.
std::string stats_line(const FieldStats& stats);

// Appends the text held in `words` (text words in memory form, 8 characters
// each) as lines of at most 80 characters, each preceded by one blank, to
// `out`, every line ended by '\n'.  Trailing blanks of a line are dropped; the
// other bytes are printed as they are.  No word, no line.
void append_text_lines(std::string& out, std::span<const std::int64_t> words);

}  // namespace topbin::fldinfo
