#include "fieldio/io/field_io.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fieldio/format/codec.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/format/field_room.h"
#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "fieldio/format/record_codec.h"
#include "fieldio/io/field_place.h"
#include "fieldio/io/file_bytes.h"
#include "fieldio/io/record_framing.h"
#include "packing/ieee.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

namespace {

// A status of a lower layer, about field `field`.
Status about(const Status& status, std::int64_t field) {
  return Status(status.code(), field, status.error(), status.reason());
}

// The names of a request that take the next label, and any label.
constexpr std::int64_t kNextName = coding::word_of_chars("NEXT");
constexpr std::int64_t kAnyName = coding::word_of_chars("  -1");

bool label_matches(std::span<const std::int64_t> label, const Request& request) {
  if (request.kind != kAny && request.kind != label[kKind]) return false;
  if (request.name == 0 || request.name == kNextName) return true;
  if (request.name != kAny && request.name != kAnyName && request.name != label[kName]) {
    return false;
  }
  if (request.nstep != kAny && request.nstep != label[kStep]) return false;
  return request.level == kAny || request.level == label[kLevel];
}

// Reads one record into `bytes`, counting it when whole.
Status read_counted(runtime::DescriptorReader& reader, std::int64_t& records,
                    std::span<std::byte> bytes) {
  Status status = read_frame(reader, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  if (status.ok()) ++records;
  return status;
}

// A framing outcome at field `field` as read_field reports it.  `in_field`:
// the record belongs to a field whose label was read, so that even the end
// of the file is damage.
Status framing_failure(const Status& status, std::int64_t field, bool in_field,
                       std::string_view name) {
  if (status.is(Code::read_failed)) {
    return Status(Code::read_failed, field, status.error(),
                  read_error_reason(name, status.error()));
  }
  // Only the end of the file where a label would start is a clean end.
  if (status.is(Code::end) && !in_field) return Status(Code::end, field);
  return Status(Code::damaged, field, 0, damaged_reason(name, field));
}

}  // namespace

runtime::Result<FieldRead> read_field(runtime::DescriptorReader& reader, std::int64_t& records,
                                      const Request& request, std::span<std::int64_t> ibuf,
                                      std::int64_t maxpk, std::span<double> g,
                                      std::string_view name) {
  // The room behind the label never exceeds what the buffer really holds.
  const std::int64_t room =
      std::min<std::int64_t>(maxpk, static_cast<std::int64_t>(ibuf.size()) - kLabelWords);
  std::span<std::int64_t> label = ibuf.first(kLabelWords);

  for (;;) {
    // Records alternate label, data: before a label 2(k-1) records are done,
    // before its data record 2(k-1)+1, so both give field k.
    const std::int64_t field = records / 2 + 1;
    // The field is framed in the read-ahead before anything is consumed, so
    // that a damaged first field can still be told by its first bytes.
    const ReadAheadBytes ahead(reader);
    FieldFrame frame;
    Status status = frame_label_record(ahead, 0, field, name, frame);
    if (!status.ok()) return status;
    std::copy(frame.label.begin(), frame.label.end(), label.begin());
    const bool chosen = label_matches(label, request);
    if (chosen) {
      // A data record that does not frame is damage whatever size its label
      // claims; only one that frames is weighed against the room.
      status = frame_data_record(ahead, field, name, frame);
      if (!status.ok()) return status;
    }
    // The label record as framed.
    status = reader.skip(static_cast<std::uint64_t>(frame.data_record));
    if (!status.ok()) return framing_failure(status, field, true, name);
    ++records;

    if (!chosen) {
      status = read_counted(reader, records, {});
      // A label must be followed by its data record.
      if (!status.ok()) return framing_failure(status, field, true, name);
      continue;
    }
    const std::int64_t data_words = frame.size.data_words;
    if (data_words > room) {
      // A trailing marker the read-ahead could not reach is checked on the
      // way past the record.
      if (!frame.trailer_seen) {
        status = read_counted(reader, records, {});
        if (!status.ok()) return framing_failure(status, field, true, name);
      }
      return Status(Code::too_large, field, 0, record_too_long_reason(data_words, room));
    }
    const bool text = is_text_kind(label[kKind]);
    // Plain reals go straight to the caller's array: the copy behind the
    // label and the unpacking copy become one.
    const bool plain = frame.size.shape.density == 1 && !text && data_words > 0 &&
                       static_cast<std::uint64_t>(data_words) <= g.size();
    std::span<std::int64_t> data;
    if (plain) {
      const std::span<double> values = g.first(static_cast<std::size_t>(data_words));
      status = read_counted(reader, records, std::as_writable_bytes(values));
      if (status.ok()) packing::clear_negative_zeros(values);
    } else {
      // A negative length (negative dimensions) reads no words but still
      // consumes the data record.
      data = ibuf.subspan(kLabelWords, static_cast<std::size_t>(data_words));
      status = read_counted(reader, records, std::as_writable_bytes(data));
    }
    // A trailing marker beyond the read-ahead's reach that differs, or a
    // file that changed under the reader.
    if (!status.ok()) return framing_failure(status, field, true, name);
    if (text) flip_text_words(data);
    return FieldRead{field, frame.size.shape, plain};
  }
}

Status decode_field(const FieldRead& read, std::span<std::int64_t> ibuf, std::span<double> g) {
  const auto capacity = static_cast<std::int64_t>(g.size());
  if (read.shape.values > capacity) {
    return Status(Code::too_large, read.field, 0,
                  too_many_values_reason(read.shape.values, capacity));
  }
  if (read.direct) return {};
  const Status unpacked = decode(ibuf.first(kLabelWords), ibuf.subspan(kLabelWords),
                                 PointRange{0, std::max<std::int64_t>(read.shape.values, 0)}, g);
  if (!unpacked.ok()) return about(unpacked, read.field);
  return {};
}

Status field_write_refused(int fd, const FieldMark& mark, int err, std::string_view name) {
  const int cut_err = runtime::cut_back_to(fd, mark.offset);
  return Status(Code::label_write_failed, mark.fields + 1, err,
                write_failed_reason(name, err, mark.fields, mark.offset >= 0, cut_err));
}

Status write_field(int fd, FieldMark& mark, std::span<std::int64_t> label,
                   std::span<std::int64_t> data, std::string_view name) {
  const bool text = is_text_kind(label[kKind]);
  // Text goes to the file in file form; the caller's words are put back as
  // soon as each record is written.
  if (text) flip_text_words(data);
  flip_label_words(label);
  Status status = write_frame(fd, label);
  flip_label_words(label);
  Code failed = Code::label_write_failed;
  if (status.ok()) {
    status = write_frame(fd, data);
    failed = Code::write_failed;
  }
  if (text) flip_text_words(data);
  if (!status.ok()) {
    // No part of this field may stay: a regular file ends again after the
    // last whole field, its label record included.
    const int cut_err = runtime::cut_back_to(fd, mark.offset);
    return Status(
        failed, mark.fields + 1, status.error(),
        write_failed_reason(name, status.error(), mark.fields, mark.offset >= 0, cut_err));
  }
  if (mark.offset >= 0) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    mark.offset = end >= 0 ? end : -1;
  }
  ++mark.fields;
  return {};
}

std::int64_t first_field_room(runtime::DescriptorReader& reader) {
  return first_field_room(ReadAheadBytes(reader));
}

}  // namespace topbin::fieldio
