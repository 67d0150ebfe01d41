#include "fieldio/io/field_place.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "fieldio/format/record_codec.h"
#include "packing/code_layout.h"
#include "packing/ieee.h"
#include "packing/paczyn.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"
#include "runtime/unchecked_size.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;
using runtime::unchecked_size;

namespace {

Status misfit(const char* why) { return Status(Code::misfit, 0, 0, why); }

}  // namespace

Status locate_field(const ByteSource& file, std::int64_t offset, std::int64_t field,
                    std::int64_t room, std::int64_t capacity, std::string_view name,
                    FieldFrame& place) {
  if (Status s = frame_field(file, offset, field, name, place); !s.ok()) return s;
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

Status decode_range(std::span<const std::int64_t> label, std::span<std::int64_t> data,
                    std::int64_t first, std::span<double> out) {
  const runtime::Result<RecordShape> sized = record_shape(label);
  if (!sized.ok()) return sized.status();
  const RecordShape& shape = sized.value();
  const std::int64_t values = std::max<std::int64_t>(shape.values, 0);
  const auto count = static_cast<std::int64_t>(out.size());
  // The whole field, as the reader decodes it (out may hold more).
  if (first == 0 && count >= values) return unpack_data(label, data, out);
  if (first < 0 || first > values || count > values - first) {
    return misfit("the range lies outside the field");
  }
  if (shape.density <= 1) {
    if (static_cast<std::int64_t>(data.size()) < first + count) {
      return misfit("the data words end before the range");
    }
    const std::span<std::int64_t> words =
        data.subspan(unchecked_size(first), unchecked_size(count));
    if (shape.density == 1 && !is_text_kind(label[kKind])) {
      packing::ieeeup(count, out, words);
    } else {
      for (std::size_t i = 0; i < words.size(); ++i) out[i] = coding::real_of(words[i]);
    }
    return {};
  }
  const std::int64_t kind = label[kKind];
  const std::int64_t per_word = values_per_word(shape.density);
  if (is_text_kind(kind) || is_spectral_kind(kind) || is_fourier_kind(kind) ||
      first % per_word != 0) {
    return misfit("a part of this field cannot be decoded alone");
  }
  const std::int64_t first_word = shape.header + first / per_word;
  const std::int64_t words = packing::words_for_codes(count, per_word);
  if (static_cast<std::int64_t>(data.size()) < first_word + words) {
    return misfit("the data words end before the range");
  }
  double xmin = 0.0;
  double xmax = 0.0;
  packed_bounds(data[0], data[1], xmin, xmax);
  return decode_packed_part(shape.density, xmin, xmax,
                            data.subspan(unchecked_size(first_word), unchecked_size(words)),
                            out.first(unchecked_size(count)));
}

void packed_bounds(std::int64_t lower, std::int64_t upper, double& xmin, double& xmax) {
  packing::decodr2(lower, xmin);
  packing::decodr2(upper, xmax);
}

Status decode_packed_part(std::int64_t density, double xmin, double xmax,
                          std::span<std::int64_t> codes, std::span<double> out) {
  // Unpacking may settle the bounds of a constant field: each part settles
  // its own copy, so that parts decoded at once never share them.
  return packing::range_pack(out, codes, static_cast<std::int64_t>(out.size()), code_bits(density),
                             xmin, xmax, -1);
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
  const bool text = is_text_kind(label[kKind]);
  const auto words = unchecked_size(size.data_words);
  // Plain reals go straight to the caller's array, as read_field reads them.
  const bool plain = size.shape.density == 1 && !text && size.data_words > 0;
  auto* dest = plain ? reinterpret_cast<unsigned char*>(out.data())
                     : reinterpret_cast<unsigned char*>(buffer.data());
  const Status got = file.read(data_offset, std::span<unsigned char>(dest, words * kWordBytes));
  // A refused read keeps the source's own reason (a remote fetch says what
  // went wrong); the file ending inside the record, cut after it was
  // indexed, is damage in the framer's words.
  if (got.is(Code::read_failed)) return Status(Code::read_failed, field, got.error(), got.reason());
  if (!got.ok()) return field_read_failure(file, got, field, name);
  if (plain) {
    packing::clear_negative_zeros(out.first(words));
    return {};
  }
  if (text) flip_text_words(buffer.first(words));
  // The whole buffer, as the reader hands its record buffer over: a record
  // shorter than its header words (negative dimensions) is left undecoded.
  return decode_range(label, buffer, 0, out);
}

}  // namespace topbin::fieldio
