// The room a program's arrays need for the fields of one file.  The programs
// size their arrays once, before the first field is read, from the label of
// that field: fields of up to kMaxValues values keep the arrays of that size,
// a larger first field gets arrays of its own size.
#pragma once

#include <cstdint>

namespace topbin::runtime {
class DescriptorReader;
}

namespace topbin::fieldio {

// The room, in values and in data words alike, that the field whose label
// record starts at the reader's position needs: the larger of kMaxValues,
// its values and its data words.  The label record and the length marker of
// the data record after it are looked at in the read-ahead and not consumed,
// so that the reader still stands at the label (a pipe as well as a file).
//
// kMaxValues when the field does not announce itself plainly: the file ends
// or the label record does not frame, the label cannot be sized, or the data
// record's marker does not state at least the words the label requires.  The
// read that follows then reports the damage, or the size against kMaxValues,
// as for any field; no room is ever asked for on the word of a label alone.
std::int64_t first_field_room(runtime::DescriptorReader& reader);

}  // namespace topbin::fieldio
