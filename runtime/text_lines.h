// Text streams on the numbered units: lines read and written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace topbin::runtime {

// Reads the next line of text unit `unit` (without its line end) into
// `line`: ok, or Code::end at the end of the file.  A line ends at a line feed;
// a carriage return just before it is part of the line end.  A last line
// without a line feed still counts, and a carriage return that ends it is its
// line end.  Only the first 65536 bytes of a longer line are kept; the rest is
// passed over.  Stops the run on a read error or an unconnected unit.
[[nodiscard]] Status read_line(std::int64_t unit, std::string& line);

// Writes `text` followed by a line end on text unit `unit`.  A write failure
// stops the run.
void write_line(std::int64_t unit, std::string_view text);

}  // namespace topbin::runtime
