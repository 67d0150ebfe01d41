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
#include "fieldio/io/cursor.h"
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

// The bytes of a span of words or reals.
template <typename T>
std::span<unsigned char> bytes_of(std::span<T> words) {
  return {reinterpret_cast<unsigned char*>(words.data()), words.size_bytes()};
}

// Reads the data record of the field that `cursor` passed last, framed as
// `frame`, whose label is in ibuf[0..7]: see read_field.
runtime::Result<FieldRead> read_chosen(Cursor& cursor, const FieldFrame& frame,
                                       std::span<std::int64_t> ibuf, std::int64_t room,
                                       std::span<double> g) {
  const std::int64_t field = cursor.fields();
  const std::int64_t data_words = frame.size.data_words;
  if (data_words > room) {
    // A trailing marker the read-ahead could not reach is checked on the
    // way past the record.
    const Status passed = cursor.settle();
    if (!passed.ok()) return passed;
    return Status(Code::too_large, field, 0, record_too_long_reason(data_words, room));
  }
  const bool text = is_text_kind(ibuf[kKind]);
  // Plain reals (as the codec names them) go straight to the caller's
  // array: the copy behind the label and the unpacking copy become one.
  const runtime::Result<RangeFetch> whole = plan_fetch(
      ibuf.first(kLabelWords), PointRange{0, std::max<std::int64_t>(frame.size.shape.values, 0)});
  const bool plain = whole.ok() && whole.value().direct && data_words > 0 &&
                     static_cast<std::uint64_t>(data_words) <= g.size();
  const std::span<double> values = g.first(plain ? static_cast<std::size_t>(data_words) : 0);
  // A record of no words (negative dimensions) still has its record passed.
  const std::span<std::int64_t> data =
      ibuf.subspan(kLabelWords, plain ? 0 : static_cast<std::size_t>(data_words));
  Status status = cursor.fetch(frame.data_offset, plain ? bytes_of(values) : bytes_of(data));
  // The surplus and the trailing marker: a marker beyond the read-ahead's
  // reach that differs is damage.
  if (status.ok()) status = cursor.settle();
  if (!status.ok()) return status;
  packing::clear_negative_zeros(values);
  if (text) flip_text_words(data);
  return FieldRead{field, frame.size.shape, plain};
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

  // Records alternate label, data: two to a field.
  StreamCursor cursor(reader, name, records / 2);
  FieldFrame frame;
  // Each field is framed in the read-ahead before anything of it is
  // consumed, so that a damaged first field can still be told by its first
  // bytes.  A field whose label is not wanted is passed over: its data
  // record must frame as a record, but its label is never sized.
  Status status = next_label(cursor, frame);
  while (status.ok()) {
    std::copy(frame.label.begin(), frame.label.end(), label.begin());
    if (label_matches(label, request)) break;
    status = pass_field(cursor, frame);
    if (status.ok()) status = next_label(cursor, frame);
  }
  // A data record that does not frame is damage whatever size its label
  // claims; only one that frames is weighed against the room.
  if (status.ok()) status = take_field(cursor, frame);
  runtime::Result<FieldRead> read =
      status.ok() ? read_chosen(cursor, frame, ibuf, room, g) : runtime::Result<FieldRead>(status);
  records = 2 * cursor.fields();
  return read;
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
  const Status cut = runtime::cut_back_to(fd, mark.offset);
  return Status(Code::label_write_failed, mark.fields + 1, err,
                write_failed_reason(name, err, mark.fields, mark.offset >= 0, cut.error()));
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
    const Status cut = runtime::cut_back_to(fd, mark.offset);
    return Status(
        failed, mark.fields + 1, status.error(),
        write_failed_reason(name, status.error(), mark.fields, mark.offset >= 0, cut.error()));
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
