#include "fieldio/format/field_frame.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "fieldio/format/file_look.h"
#include "fieldio/format/reasons.h"
#include "fieldio/format/record_place.h"
#include "runtime/coding.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

namespace {

constexpr std::int64_t kLabelBytes = kLabelWords * kWordBytes;

// Frames the record at `offset`, which must hold at least `least` payload
// bytes (place_record), and words what is wrong.  `opens_field`: the record
// is a label record, where the end of the source is a clean end; anywhere
// else it is damage (a label without its data record).
Status frame_record(const ByteSource& source, std::int64_t offset, std::int64_t least,
                    bool opens_field, std::int64_t field, std::string_view name,
                    RecordPlace& place) {
  const Status status = place_record(source, offset, least, MarkerOrder::little, place);
  if (status.ok()) return {};
  if (status.is(Code::end) && opens_field) return Status(Code::end, field);
  return field_read_failure(source, status, field, name);
}

}  // namespace

Status size_field(std::span<const std::int64_t> label, std::int64_t room, std::int64_t field,
                  FieldSize& size) {
  const runtime::Result<RecordShape> shape = record_shape(label);
  if (!shape.ok()) {
    return Status(shape.status().code(), field, 0, shape.status().reason());
  }
  const std::int64_t data_words = shape->record_words - kLabelWords;
  if (data_words > room) {
    return Status(Code::too_large, field, 0, record_too_long_reason(data_words, room));
  }
  size.shape = shape.value();
  size.data_words = std::max<std::int64_t>(data_words, 0);
  return {};
}

std::int64_t framed_field_bytes(const FieldSize& size) {
  return kLabelRecordBytes + 2 * kMarkerBytes + size.data_words * kWordBytes;
}

Status field_read_failure(const ByteSource& source, const Status& status, std::int64_t field,
                          std::string_view name) {
  // A refused read stays what it is; the source ending there, or any other
  // shortfall, cuts the field.
  if (status.is(Code::read_failed)) {
    return Status(Code::read_failed, field, status.error(),
                  read_error_reason(name, status.error()));
  }
  return field_damaged(source, field, name);
}

Status field_damaged(const ByteSource& source, std::int64_t field, std::string_view name) {
  std::string reason = damaged_reason(name, field);
  // A file that is no field file at all fails at its first field; two
  // common cases are told by its first bytes.
  if (field == 1) {
    const std::string_view hint = look_hint(look_of_source(source));
    if (!hint.empty()) {
      reason += "; the file seems to be ";
      reason += hint;
    }
  }
  return Status(Code::damaged, field, 0, std::move(reason));
}

Status frame_field(const ByteSource& source, std::int64_t offset, std::int64_t field,
                   std::string_view name, FieldFrame& frame) {
  const Status status = frame_label_record(source, offset, field, name, frame);
  if (!status.ok()) return status;
  return frame_data_record(source, field, name, frame);
}

Status frame_label_record(const ByteSource& source, std::int64_t offset, std::int64_t field,
                          std::string_view name, FieldFrame& frame) {
  RecordPlace label_record;
  Status status = frame_record(source, offset, kLabelBytes, true, field, name, label_record);
  if (!status.ok()) return status;
  // A label record out of reach of its trailing marker is no label this
  // reader can take: it is longer than anything a label needs.
  if (!label_record.trailer_seen) return field_damaged(source, field, name);
  unsigned char raw[kLabelBytes];
  status = source.read(label_record.payload, raw);
  if (!status.ok()) return field_read_failure(source, status, field, name);
  for (std::size_t i = 0; i < frame.label.size(); ++i) {
    frame.label[i] = coding::load_word(raw + i * kWordBytes);
  }
  label_to_memory_form(frame.label);
  frame.label_bytes = label_record.bytes;
  frame.data_record = label_record.next;
  return {};
}

namespace {

// Where the data record framed as `data` lies, into `frame`.
void place_data_record(const RecordPlace& data, FieldFrame& frame) {
  frame.data_offset = data.payload;
  frame.data_bytes = data.bytes;
  frame.next = data.next;
  frame.trailer_seen = data.trailer_seen;
}

}  // namespace

Status frame_data_record(const ByteSource& source, std::int64_t field, std::string_view name,
                         FieldFrame& frame) {
  // A label that cannot be sized is refused before its data record is
  // looked at.
  constexpr std::int64_t kNoLimit = INT64_MAX;
  Status status = size_field(frame.label, kNoLimit, field, frame.size);
  if (!status.ok()) return status;
  // A data record holds at most what a marker can state: a label that
  // needs more cannot be framed by any record.
  const std::int64_t data_words = frame.size.data_words;
  const std::int64_t least =
      data_words > kMaxPayloadBytes / kWordBytes ? kMaxPayloadBytes + 1 : data_words * kWordBytes;
  RecordPlace data;
  status = frame_record(source, frame.data_record, least, false, field, name, data);
  if (!status.ok()) return status;
  place_data_record(data, frame);
  return {};
}

Status frame_unsized_data_record(const ByteSource& source, std::int64_t field,
                                 std::string_view name, FieldFrame& frame) {
  RecordPlace data;
  const Status status = frame_record(source, frame.data_record, 0, false, field, name, data);
  if (!status.ok()) return status;
  place_data_record(data, frame);
  return {};
}

Status frame_trailer(const ByteSource& source, std::int64_t field, std::string_view name,
                     const FieldFrame& frame) {
  const Status status =
      check_trailer(source, frame.next - kMarkerBytes, frame.data_bytes, MarkerOrder::little);
  if (status.ok()) return {};
  return field_read_failure(source, status, field, name);
}

}  // namespace topbin::fieldio
