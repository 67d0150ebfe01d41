// A field located in a file for a reader by position (the index of the
// Python package and its reads): the field as frame_field frames it, then
// fitted to the reader's room and arrays as read_field and decode_field fit
// them, so that a file that the sequential reader stops on is refused by the
// index at the same field with the same code and reason.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/format/byte_source.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/format/label.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// Locates field `field` (counted from 1) whose label record starts at byte
// `offset`, for a reader whose record buffer holds `room` data words and
// whose value array holds `capacity` values; `name` names the file in
// reasons.  Decides what read_field and decode_field decide, without
// reading a value: frame_field's verdicts first (end, damaged,
// bad_density, bad_dimensions, read_failed), then, for a field that frames,
// Code::too_large for a data record longer than `room` and for more values
// than `capacity`.  place.label is filled whenever the label record was
// whole.
runtime::Status locate_field(const ByteSource& file, std::int64_t offset, std::int64_t field,
                             std::int64_t room, std::int64_t capacity, std::string_view name,
                             FieldFrame& place);

// Reads by position the data record of a field whose label (memory form) is
// `label` and whose first data word is at byte `data_offset`, and decodes the
// whole field into out[0 .. values) (decode).  A field of plain reals is read straight
// into `out`; any other goes through `buffer`, which must hold the data
// record's words.  `field` (counted from 1) and `name` name the field and
// the file in reasons.  ok; Code::damaged when the file ends inside the
// record (it was cut after it was indexed), worded by the framer;
// Code::read_failed with errno and the source's own reason; bad_density,
// bad_dimensions as size_field;
// Code::too_large when the data record is longer than `buffer` or the field
// has more values than `out`.
runtime::Status read_field_at(const ByteSource& file, std::span<const std::int64_t> label,
                              std::int64_t data_offset, std::span<std::int64_t> buffer,
                              std::span<double> out, std::int64_t field, std::string_view name);

}  // namespace topbin::fieldio
