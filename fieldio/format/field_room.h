// The room a program's arrays need for the fields of one file.  The programs
// size their arrays once, before the first field is read, from the label of
// that field: fields of up to kMaxValues values keep the arrays of that size,
// a larger first field gets arrays of its own size.
#pragma once

#include <cstdint>

#include "fieldio/format/byte_source.h"

namespace topbin::fieldio {

// The room, in values and in data words alike, that the field that starts
// at offset 0 of `source` (the start of a file read by position, in memory
// or remote, or the read-ahead of a sequential reader) needs: the larger of
// kMaxValues, its values and its data words.  The field is framed
// (frame_field) and not consumed.
//
// kMaxValues when the field does not frame: the file ends, a record is cut
// or its markers differ, the label cannot be sized, or the data record is
// shorter than the label requires.  The read that follows then reports what
// is wrong; no room is ever asked for on the word of a label alone.
std::int64_t first_field_room(const ByteSource& source);

}  // namespace topbin::fieldio
