#include "fieldio/format/codec.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "fieldio/format/layout.h"
#include "packing/code_layout.h"
#include "packing/ieee.h"
#include "packing/range_packing.h"
#include "runtime/coding.h"
#include "runtime/unchecked_size.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;
using runtime::unchecked_size;

namespace {

Status misfit(std::string_view reason) { return Status(Code::misfit, 0, 0, std::string(reason)); }

constexpr std::string_view kUnpackerMisfit =
    "the label does not match the arrays handed to the unpacker";
constexpr std::string_view kShortWords = "the data words end before the range";

bool fits(std::int64_t words, std::size_t room) { return words <= static_cast<std::int64_t>(room); }

std::int64_t field_values(const RecordShape& shape) {
  return std::max<std::int64_t>(shape.values, 0);
}

bool is_whole(const RecordShape& shape, PointRange range) {
  return range.first == 0 && range.count == field_values(shape);
}

// The plan for values `range` of a field of `shape` and kind `kind`.
runtime::Result<RangeFetch> plan_for(const RecordShape& shape, std::int64_t kind,
                                     PointRange range) {
  const std::int64_t values = field_values(shape);
  if (range.first < 0 || range.count < 0 || range.first > values ||
      range.count > values - range.first) {
    return misfit("the range lies outside the field");
  }
  RangeFetch fetch;
  if (shape.density <= 1) {
    fetch.first_word = range.first;
    fetch.words = range.count;
    fetch.direct = shape.density == 1 && !is_text_kind(kind);
    return fetch;
  }
  fetch.header_words = shape.header;
  if (is_whole(shape, range)) {
    fetch.first_word = shape.header;
    fetch.words = shape.packed_words - shape.header;
    return fetch;
  }
  const std::int64_t per_word = values_per_word(shape.density);
  if (is_text_kind(kind) || is_spectral_kind(kind) || is_fourier_kind(kind) ||
      range.first % per_word != 0) {
    return misfit("a part of this field cannot be decoded alone");
  }
  fetch.first_word = shape.header + range.first / per_word;
  fetch.words = packing::words_for_codes(range.count, per_word);
  return fetch;
}

// The imaginary parts that the format defines as zero are set exactly to
// zero, which range packing alone would only approximate.  Both loops stop
// at the end of the field whatever extra and the dimensions say.
void zero_defined_imaginary_parts(std::span<const std::int64_t> label, const RecordShape& shape,
                                  std::span<double> out) {
  const std::int64_t nwds = shape.values;
  if (shape.spectral) {
    const std::int64_t extra = label[kExtra];
    const std::int64_t count = extra <= 99999 ? extra / 1000 : extra / 10000;
    for (std::int64_t k = 0, i = 1; k < count && i < nwds; ++k, i += 2)
      out[unchecked_size(i)] = 0.0;
  } else if (is_fourier_kind(label[kKind])) {
    const std::int64_t dim1 = label[kDim1];
    const std::int64_t dim2 = label[kDim2];
    if (dim1 > 0 && dim2 > 0) {
      for (std::int64_t r = 0, i = 1; r < dim2 && i < nwds; ++r) {
        out[unchecked_size(i)] = 0.0;
        if (dim1 > (nwds - i) / 2) break;  // the next row starts past the field
        i += 2 * dim1;
      }
    }
  }
}

// Decodes range-packed values: the bounds from the header words, for a
// whole "SPEC" field its first value, then the codes.
Status decode_packed(std::span<const std::int64_t> label, const RecordShape& shape,
                     PointRange range, const FetchedWords& fetched, std::span<double> out) {
  const bool whole = is_whole(shape, range);
  // Each decode settles its own copy of the bounds, so that parts decoded
  // at once never share them.
  double xmin = 0.0;
  double xmax = 0.0;
  packing::decodr2(fetched.header[0], xmin);
  packing::decodr2(fetched.header[1], xmax);
  if (whole && shape.spectral) packing::decodr2(fetched.header[2], out[0]);
  const std::int64_t count = whole ? shape.codes : range.count;
  const auto values = out.subspan(whole && shape.spectral ? 1 : 0, unchecked_size(count));
  Status unpacked =
      packing::range_pack(values, fetched.words, count, code_bits(shape.density), xmin, xmax, -1);
  if (!unpacked.ok()) return unpacked;
  if (whole) zero_defined_imaginary_parts(label, shape, out);
  return {};
}

// decode, once the field is sized and the fetch planned.
Status decode_planned(std::span<const std::int64_t> label, const RecordShape& shape,
                      PointRange range, const RangeFetch& fetch, const FetchedWords& fetched,
                      std::span<double> out) {
  const bool whole = is_whole(shape, range);
  const std::int64_t filled = whole ? shape.field_words : range.count;
  if (!fits(fetch.header_words, fetched.header.size()) ||
      (!fetched.direct && !fits(fetch.words, fetched.words.size())) ||
      (fetched.direct && !fetch.direct) || !fits(filled, out.size())) {
    return misfit(whole ? kUnpackerMisfit : kShortWords);
  }
  // With a negative value count (negative dimensions) a range-packed record
  // can be shorter than its header words.  It holds no value, and the words
  // past its end are whatever the buffer held before, so nothing is decoded.
  if (shape.density >= 2 && shape.record_words - kLabelWords < shape.header) return {};
  if (shape.density >= 2) return decode_packed(label, shape, range, fetched, out);
  const auto values = out.first(unchecked_size(range.count));
  // Plain reals fetched straight into the caller's array are already the
  // values, but for the sign of a zero.
  if (fetched.direct) {
    packing::clear_negative_zeros(values);
    return {};
  }
  const auto words = fetched.words.first(unchecked_size(fetch.words));
  if (fetch.direct) return packing::load_reals(words, values);
  // Density 0, and text words: the words as they are.
  for (std::size_t i = 0; i < words.size(); ++i) values[i] = coding::real_of(words[i]);
  return {};
}

// The label sized, or the reason it cannot be.
runtime::Result<RecordShape> sized_label(std::span<const std::int64_t> label) {
  if (static_cast<std::int64_t>(label.size()) < kLabelWords) return misfit(kUnpackerMisfit);
  return record_shape(label);
}

}  // namespace

runtime::Result<RangeFetch> plan_fetch(std::span<const std::int64_t> label, PointRange range) {
  const runtime::Result<RecordShape> sized = sized_label(label);
  if (!sized.ok()) return sized.status();
  return plan_for(sized.value(), label[kKind], range);
}

Status decode(std::span<const std::int64_t> label, PointRange range, const FetchedWords& fetched,
              std::span<double> out) {
  const runtime::Result<RecordShape> sized = sized_label(label);
  if (!sized.ok()) return sized.status();
  const runtime::Result<RangeFetch> planned = plan_for(sized.value(), label[kKind], range);
  if (!planned.ok()) return planned.status();
  return decode_planned(label, sized.value(), range, planned.value(), fetched, out);
}

Status decode(std::span<const std::int64_t> label, std::span<std::int64_t> data, PointRange range,
              std::span<double> out) {
  const runtime::Result<RecordShape> sized = sized_label(label);
  if (!sized.ok()) return sized.status();
  const RecordShape& shape = sized.value();
  const runtime::Result<RangeFetch> planned = plan_for(shape, label[kKind], range);
  if (!planned.ok()) return planned.status();
  const RangeFetch& fetch = planned.value();
  if (!fits(fetch.first_word + fetch.words, data.size())) {
    return misfit(is_whole(shape, range) ? kUnpackerMisfit : kShortWords);
  }
  FetchedWords fetched;
  fetched.header = data.first(unchecked_size(fetch.header_words));
  fetched.words = data.subspan(unchecked_size(fetch.first_word), unchecked_size(fetch.words));
  return decode_planned(label, shape, range, fetch, fetched, out);
}

Status decode_record(std::span<std::int64_t> ibuf, std::span<double> out) {
  const runtime::Result<RecordShape> sized = sized_label(ibuf);
  if (!sized.ok()) return sized.status();
  return decode(ibuf.first(kLabelWords), ibuf.subspan(kLabelWords),
                PointRange{0, field_values(sized.value())}, out);
}

}  // namespace topbin::fieldio
