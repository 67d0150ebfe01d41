/*
 * Reduces a field to counts, extremes and a sum, formats these as one fixed-width line, and
 * separately turns text words into printable lines. The mean is not stored: stats_line derives it
 * from the sum and count that field_stats gathered in a single pass.
 */
#include "fldinfo/field_summary.h"

#include <cstdio>

#include "fieldio/format/layout.h"
#include "runtime/coding.h"
#include "runtime/format.h"
#include "runtime/text.h"

namespace topbin::fldinfo {
namespace {

constexpr int kRealWidth = 17;
constexpr std::size_t kTextColumns = 80;

void append_real(std::string& line, double x) {
  // "%17.9E" needs at most 17 characters: sign, 11 digits and point, a
  // three-digit exponent with its sign and letter.
  char field[32];
  const int n = std::snprintf(field, sizeof field, "%*.9E", kRealWidth, x);
  if (n > 0) line.append(field, static_cast<std::size_t>(n));
}

// Thirteen blanks and the four letters fill the same 17 columns as a number, so later columns do
// not shift.
void append_marker(std::string& line) {
  line.append(kRealWidth - 4, ' ');
  line += "NONE";
}

}  // namespace

FieldStats field_stats(std::span<const double> values) {
  FieldStats s;
  for (const double x : values) {
    // Tested first, so that values near 1.E38 never reach the maximum or the sum.
    if (fieldio::is_missing(x)) {
      ++s.missing;
      continue;
    }
    // The first present value seeds both extremes; starting from 0.0 would give an all-negative
    // field a maximum of 0.
    if (s.present == 0) {
      s.min = x;
      s.max = x;
    } else {
      if (x < s.min) s.min = x;
      if (x > s.max) s.max = x;
    }
    s.sum += x;
    ++s.present;
  }
  return s;
}

std::string stats_line(const FieldStats& stats) {
  std::string line = " N=";
  runtime::append_int(line, stats.present, 10);
  line += " MISSING=";
  runtime::append_int(line, stats.missing, 10);
  // Returning early also keeps the mean from dividing by a zero count.
  if (stats.present == 0) {
    line += " MIN=";
    append_marker(line);
    line += " MAX=";
    append_marker(line);
    line += " MEAN=";
    append_marker(line);
    return line;
  }
  line += " MIN=";
  append_real(line, stats.min);
  line += " MAX=";
  append_real(line, stats.max);
  line += " MEAN=";
  append_real(line, stats.sum / static_cast<double>(stats.present));
  return line;
}

void append_text_lines(std::string& out, std::span<const std::int64_t> words) {
  std::string text;
  text.reserve(words.size() * 8);
  for (const std::int64_t w : words) coding::append_word_chars(text, w, 8);
  for (std::size_t at = 0; at < text.size(); at += kTextColumns) {
    out += ' ';
    out += runtime::trim_trailing_blanks(std::string_view(text).substr(at, kTextColumns));
    out += '\n';
  }
}

}  // namespace topbin::fldinfo
