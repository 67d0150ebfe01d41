// The printed form of a label: the line the suite prints for a field.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fieldio/format/layout.h"

namespace topbin::fieldio {

// Appends the first four bytes of a word's memory form as characters, as
// they are (a word that is not a four-character word prints its bytes raw).
void append_four_chars(std::string& line, std::int64_t word);

// The 63-column label line (no line end): blank, kind, nstep (10), two
// blanks, name, level (10), dim1, dim2, extra, npack (8 each).  A number too
// wide for its field fills it with "*".
std::string label_line(std::span<const std::int64_t, kLabelWords> label);

}  // namespace topbin::fieldio
