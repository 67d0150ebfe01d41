#include "fieldio/io/field_place.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fieldio/format/codec.h"
#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "fieldio/format/record_codec.h"
#include "fieldio/io/cursor.h"
#include "runtime/descriptor_io.h"
#include "runtime/unchecked_size.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;
using runtime::unchecked_size;

Status locate_field(const ByteSource& file, std::int64_t offset, std::int64_t field,
                    std::int64_t room, std::int64_t capacity, std::string_view name,
                    FieldFrame& place) {
  // A reader by position walks the file as every reader does: a cursor at
  // the field's label record, moved past the field by next_field.
  PositionedCursor cursor(file, name, offset, field - 1);
  if (Status s = next_field(cursor, place); !s.ok()) return s;
  // Only a field that frames is too large for the room: the reader sizes
  // its label against the room once its records are known to hold it.
  const std::int64_t data_words = place.size.data_words;
  if (data_words > room) {
    return Status(Code::too_large, field, 0, record_too_long_reason(data_words, room));
  }
  if (place.size.shape.values > capacity) {
    return Status(Code::too_large, field, 0,
                  too_many_values_reason(place.size.shape.values, capacity));
  }
  return {};
}

Status read_field_at(const ByteSource& file, std::span<const std::int64_t> label,
                     std::int64_t data_offset, std::span<std::int64_t> buffer,
                     std::span<double> out, std::int64_t field, std::string_view name) {
  FieldSize size;
  if (Status s = size_field(label, static_cast<std::int64_t>(buffer.size()), field, size);
      !s.ok()) {
    return s;
  }
  const auto capacity = static_cast<std::int64_t>(out.size());
  if (size.shape.values > capacity) {
    return Status(Code::too_large, field, 0, too_many_values_reason(size.shape.values, capacity));
  }
  const PointRange whole{0, std::max<std::int64_t>(size.shape.values, 0)};
  const runtime::Result<RangeFetch> planned = plan_fetch(label, whole);
  if (!planned.ok()) return planned.status();
  const RangeFetch& fetch = planned.value();
  // Plain reals go straight to the caller's array; any other field is
  // fetched whole, as the reader reads it: a range-packed record shorter
  // than its header words (negative dimensions) is fetched as it is and
  // left undecoded.
  const std::span<std::int64_t> record = buffer.first(unchecked_size(size.data_words));
  const Status got =
      file.read(data_offset, fetch.direct ? bytes_of_words(out.first(unchecked_size(fetch.words)))
                                          : bytes_of_words(record));
  // A refused read keeps the source's own reason (a remote fetch says what
  // went wrong); the file ending inside the record, cut after it was
  // indexed, is damage in the framer's words.
  if (got.is(Code::read_failed)) return Status(Code::read_failed, field, got.error(), got.reason());
  if (!got.ok()) return field_read_failure(file, got, field, name);
  if (fetch.direct) return decode(label, whole, FetchedWords{{}, {}, true}, out);
  if (is_text_kind(label[kKind])) flip_text_words(record);
  return decode(label, buffer, whole, out);
}

}  // namespace topbin::fieldio
