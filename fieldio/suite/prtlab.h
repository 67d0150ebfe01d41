// The named routine that prints a label line.
#pragma once

#include <cstdint>
#include <span>

namespace topbin::fieldio {

// Prints label_line (format/label_line.h) of the label in ibuf[0..7] on
// unit 6.  A buffer shorter than a label stops the run with the
// internal-error status.
void prtlab(std::span<const std::int64_t> ibuf);

}  // namespace topbin::fieldio
