// The one reading of a record's markers: where a record lies in a byte
// source, decided from its leading and trailing markers.  The framer of
// fields (field_frame.h) words what it finds; the look of a file that is no
// field file (file_look.h) reads the same markers in either byte order.
#pragma once

#include <cstdint>

#include "fieldio/format/byte_source.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// How one record lies: its payload and the offset after its trailing marker.
struct RecordPlace {
  std::int64_t payload = 0;  // offset of its first payload byte
  std::int64_t bytes = 0;    // payload bytes, as the leading marker states
  std::int64_t next = 0;
  // The trailing marker was read and equals the leading one; false when
  // the source could not give it without consuming the record (too_large).
  bool trailer_seen = false;
};

// The order of the bytes of a marker: a field file's own (little-endian),
// or big-endian.
enum class MarkerOrder { little, big };

// Places the record at `offset`, which must hold at least `least` payload
// bytes:
// - ok, `place` filled, when the leading marker is there and the trailing
//   one equals it or is out of the source's reach (trailer_seen false);
// - Code::end when the source ends exactly at `offset`;
// - Code::damaged, with no reason, for fewer than 4 bytes at `offset`, a
//   payload shorter than `least`, a record cut by the end of the source or
//   unequal markers;
// - any other outcome of the source's reads (Code::read_failed with errno,
//   Code::too_large for a leading marker out of reach) as it came.
[[nodiscard]] runtime::Status place_record(const ByteSource& source, std::int64_t offset,
                                           std::int64_t least, MarkerOrder order,
                                           RecordPlace& place);

// Checks the trailing marker at `offset` of a record whose leading marker
// states `lead`: ok when it equals it; Code::damaged, with no reason, when
// it differs or the source ends first; any other outcome of the source's
// read (Code::too_large for a marker out of its reach) as it came.
[[nodiscard]] runtime::Status check_trailer(const ByteSource& source, std::int64_t offset,
                                            std::int64_t lead, MarkerOrder order);

}  // namespace topbin::fieldio
