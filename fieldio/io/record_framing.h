// Record framing of a field file: a 32-bit length marker, the payload, and
// the same marker again, for every record; no header, padding or end marker.
// The core functions work on a descriptor and say what they met; the unit
// functions below them serve the suite's routines and stop the run on a
// failure of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace topbin::runtime {
class DescriptorReader;
}

namespace topbin::fieldio {

// Reads the next record, storing its first dest_bytes bytes in `dest` (null
// when dest_bytes is 0) and passing over the rest.  Returns Code::ok when a
// whole record was consumed; Code::end when the file ends exactly where a
// record would start; Code::damaged for a record cut short, unequal markers,
// a stray tail, a record with fewer bytes than requested or a request larger
// than a marker can state; Code::read_failed with errno when the system
// refused a read.  number() and reason() are left for the caller, which knows
// the file and the field.
runtime::Status read_frame(runtime::DescriptorReader& reader, unsigned char* dest,
                           std::size_t dest_bytes);

// Writes `words` as one framed record to `fd`.  Returns Code::ok, or
// Code::write_failed with errno (EFBIG for a record larger than a marker can
// state); part of the record may then be in the file.
runtime::Status write_frame(int fd, std::span<const std::int64_t> words);

// --- On the units of the stream layer --------------------------------------

// Reads the next record of binary unit `unit` into `dest`: the record must
// hold at least dest.size() words; the first dest.size() words are stored
// and any surplus is skipped.  ok, end or damaged as read_frame.  Stops the
// run on an unconnected unit or a read error; never returns read_failed.
runtime::Status read_record(std::int64_t unit, std::span<std::int64_t> dest);

// As above, for a record of reals stored bit for bit.  A damaged record may
// leave part of it in dest.
runtime::Status read_record(std::int64_t unit, std::span<double> dest);

// Skips the next record whatever its length.
runtime::Status skip_record(std::int64_t unit);

// Writes `words` as one framed record on binary unit `unit`.  Returns
// Code::write_failed with errno when the system refused the write (disk full,
// file size limit, device error); part of the record may then be in the file
// (see runtime::cut_back_to).  Stops the run on an unconnected unit.
runtime::Status write_record(std::int64_t unit, std::span<const std::int64_t> words);

}  // namespace topbin::fieldio
