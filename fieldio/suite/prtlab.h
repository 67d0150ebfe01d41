// The printed label line.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace topbin::fieldio {

// The 63-column label line (no line end): blank, kind, nstep (10), two
// blanks, name, level (10), dim1, dim2, extra, npack (8 each).  A number too
// wide for its field fills it with "*".  `ibuf` holds at least 8 words.
std::string label_line(std::span<const std::int64_t> ibuf);

// Prints label_line(ibuf) on unit 6.
void prtlab(std::span<const std::int64_t> ibuf);

}  // namespace topbin::fieldio
