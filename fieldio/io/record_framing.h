// The writing side of record framing: a 32-bit length marker, the payload,
// and the same marker again, for every record; no header, padding or end
// marker.  Reading frames through the framer (field_frame.h) and a cursor
// (cursor.h).
#pragma once

#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace topbin::fieldio {

// Writes `words` as one framed record to `fd`.  Returns Code::ok, or
// Code::write_failed with errno (EFBIG for a record larger than a marker can
// state); part of the record may then be in the file.
[[nodiscard]] runtime::Status write_frame(int fd, std::span<const std::int64_t> words);

}  // namespace topbin::fieldio
