#include "fieldio/field_place.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fieldio/field_io.h"
#include "fieldio/field_limits.h"
#include "fieldio/reasons.h"
#include "fieldio/record_format.h"
#include "fieldio/recpk2.h"
#include "packing/code_layout.h"
#include "packing/ieee.h"
#include "packing/paczyn.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"

namespace topbin::fieldio {

using record_format::kMarkerBytes;
using record_format::kWordBytes;
using runtime::Code;
using runtime::Status;

namespace {

constexpr std::int64_t kLabelBytes = kLabelWords * kWordBytes;

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

Status misfit(const char* why) { return Status(Code::misfit, 0, 0, why); }

// Reads the 32-bit length marker at `offset`.
Status marker_at(const FileBytes& file, std::int64_t offset, std::int64_t& marker) {
  unsigned char bytes[kMarkerBytes];
  Status status = file.read(offset, bytes);
  if (status.ok()) marker = coding::load_u32(bytes);
  return status;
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

Status DescriptorBytes::read(std::int64_t offset, std::span<unsigned char> dest) const {
  const std::int64_t got = runtime::read_at(fd_, dest.data(), dest.size(), offset);
  if (got < 0) return Status(Code::read_failed, 0, errno);
  return got == static_cast<std::int64_t>(dest.size()) ? Status() : Status(Code::end);
}

Status MemoryBytes::read(std::int64_t offset, std::span<unsigned char> dest) const {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  if (offset < 0 || offset > size || static_cast<std::uint64_t>(size - offset) < dest.size()) {
    return Status(Code::end);
  }
  if (!dest.empty()) std::memcpy(dest.data(), bytes_.data() + offset, dest.size());
  return {};
}

Status locate_field(const FileBytes& file, std::int64_t offset, std::int64_t field,
                    std::int64_t room, std::int64_t capacity, std::string_view name,
                    FieldPlace& place) {
  const auto damaged = [&] { return Status(Code::damaged, field, 0, damaged_reason(name, field)); };
  const auto failed = [&](const Status& s) {
    // The bytes were found inside the file: only a refused read is not damage.
    if (!s.is(Code::read_failed)) return damaged();
    return Status(Code::read_failed, field, s.error(),
                  "read error on " + std::string(name) + ": " + std::strerror(s.error()));
  };
  const std::int64_t size = file.size();
  std::int64_t left = size - offset;
  // The file ends where a label would start: a clean end.
  if (left == 0) return Status(Code::end, field);
  // Fewer than 4 bytes left: a stray tail, not a record.
  if (left < kMarkerBytes) return damaged();
  std::int64_t lead = 0;
  if (Status s = marker_at(file, offset, lead); !s.ok()) return failed(s);
  // A label record shorter than a label, or cut by the end of the file.
  if (lead < kLabelBytes || lead > left - 2 * kMarkerBytes) return damaged();
  unsigned char raw[kLabelBytes];
  if (Status s = file.read(offset + kMarkerBytes, raw); !s.ok()) return failed(s);
  std::int64_t trail = 0;
  if (Status s = marker_at(file, offset + kMarkerBytes + lead, trail); !s.ok()) return failed(s);
  // Unequal markers: the framing cannot be trusted from here on.
  if (trail != lead) return damaged();
  for (std::size_t i = 0; i < place.label.size(); ++i) {
    place.label[i] = coding::load_word(raw + i * kWordBytes);
  }
  label_to_memory_form(place.label);
  // The reader sizes a label before it reads the data record.
  if (Status s = size_field(place.label, room, field, place.size); !s.ok()) return s;

  const std::int64_t data = offset + 2 * kMarkerBytes + lead;
  left = size - data;
  // A label must be followed by its data record: even the end of the file
  // here is damage.
  if (left < kMarkerBytes) return damaged();
  std::int64_t data_lead = 0;
  if (Status s = marker_at(file, data, data_lead); !s.ok()) return failed(s);
  const std::int64_t need = place.size.data_words * kWordBytes;
  // A data record shorter than its label requires, or cut by the end of the
  // file; a surplus beyond what the label requires is passed over.
  if (data_lead < need || data_lead > left - 2 * kMarkerBytes) return damaged();
  std::int64_t data_trail = 0;
  if (Status s = marker_at(file, data + kMarkerBytes + data_lead, data_trail); !s.ok()) {
    return failed(s);
  }
  if (data_trail != data_lead) return damaged();
  // The values are counted only once the field was read whole.
  if (place.size.shape.values > capacity) {
    return Status(Code::too_large, field, 0,
                  too_many_values_reason(place.size.shape.values, capacity));
  }
  place.data_offset = data + kMarkerBytes;
  place.data_bytes = data_lead;
  place.next = data + 2 * kMarkerBytes + data_lead;
  place.exact = data_lead == need;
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
    const std::span<std::int64_t> words = data.subspan(at(first), at(count));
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
  packing::decodr2(data[0], xmin);
  packing::decodr2(data[1], xmax);
  return packing::range_pack(out, data.subspan(at(first_word), at(words)), count,
                             code_bits(shape.density), xmin, xmax, -1);
}

Status read_field_at(const FileBytes& file, std::span<const std::int64_t> label,
                     std::int64_t data_offset, std::span<std::int64_t> buffer,
                     std::span<double> out) {
  FieldSize size;
  if (Status s = size_field(label, static_cast<std::int64_t>(buffer.size()), 0, size); !s.ok()) {
    return s;
  }
  const auto capacity = static_cast<std::int64_t>(out.size());
  if (size.shape.values > capacity) {
    return Status(Code::too_large, 0, 0, too_many_values_reason(size.shape.values, capacity));
  }
  const bool text = is_text_kind(label[kKind]);
  const auto words = at(size.data_words);
  // Plain reals go straight to the caller's array, as read_field reads them.
  const bool plain = size.shape.density == 1 && !text && size.data_words > 0;
  auto* dest = plain ? reinterpret_cast<unsigned char*>(out.data())
                     : reinterpret_cast<unsigned char*>(buffer.data());
  const Status got = file.read(data_offset, std::span<unsigned char>(dest, words * kWordBytes));
  if (got.is(Code::read_failed)) return got;
  // The file ends inside the record: it was cut after it was indexed.
  if (!got.ok()) return Status(Code::damaged, 0, 0, "the file ends inside a data record");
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
