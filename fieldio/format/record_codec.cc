#include "fieldio/format/record_codec.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "packing/ieee.h"
#include "packing/range_packing.h"
#include "runtime/coding.h"
#include "runtime/lane_scan.h"
#include "runtime/unchecked_size.h"
#include "runtime/vector_clones.h"

namespace topbin::fieldio {

using packing::encodr2;
using runtime::Code;
using runtime::Status;
using runtime::unchecked_size;

namespace {

constexpr std::int64_t kHighestWrittenDensity = 4;

bool fits(std::int64_t words, std::size_t room) { return words <= static_cast<std::int64_t>(room); }

Status misfit(std::string_view reason) { return Status(Code::misfit, 0, 0, std::string(reason)); }

constexpr std::string_view kPackerMisfit =
    "the label does not match the arrays handed to the packer";

}  // namespace

Density settle_density(std::span<std::int64_t> label) {
  Density notes;
  std::int64_t& word8 = label[kDensity];
  if (word8 > kHighestWrittenDensity || word8 < -kHighestWrittenDensity) {
    word8 = word8 > 0 ? kHighestWrittenDensity : -kHighestWrittenDensity;
    notes.capped = true;
  }
  notes.three = word8 == 3 || word8 == -3;
  // Text words do not survive range packing: a "CHAR" record is written
  // unpacked, and its label says so, so that it reads back as the same text.
  if (is_char_kind(label[kKind]) && (word8 >= 2 || word8 <= -2)) word8 = word8 > 0 ? 1 : -1;
  return notes;
}

namespace {

// The scans below run over every output field that is range packed.  They
// keep one flag per lane of values, as runtime::any_value does, so that
// they are vector code at -O2 as at -O3.
using runtime::kLanes;

// True when one of x[0..n-1] is an infinity or a NaN (every exponent bit
// set); looks at bits only, so that no NaN is compared.
TOPBIN_VECTOR_CLONES
bool holds_non_finite(const double* x, std::size_t n) {
  return runtime::any_value(x, n, [](double v) {
    constexpr std::uint64_t kExponent = 0x7ff0000000000000;
    return (static_cast<std::uint64_t>(coding::bits_of(v)) & kExponent) == kExponent;
  });
}

struct Presence {
  bool missing = false;  // a missing value
  bool differ = false;   // a present value other than `seen`
};

// Which of x[0..n-1] are missing, and whether a present one differs from
// `seen`.
TOPBIN_VECTOR_CLONES
Presence presence(const double* x, std::size_t n, double seen) {
  std::int64_t missing[kLanes] = {};
  std::int64_t differ[kLanes] = {};
  std::size_t i = 0;
  for (; n - i >= kLanes; i += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) {
      const double v = x[i + j];
      const bool m = is_missing(v);
      missing[j] |= static_cast<std::int64_t>(m);
      differ[j] |= static_cast<std::int64_t>(!m & (v != seen));
    }
  }
  std::int64_t any_missing = 0;
  std::int64_t any_differ = 0;
  for (std::size_t j = 0; j < kLanes; ++j) {
    any_missing |= missing[j];
    any_differ |= differ[j];
  }
  for (; i < n; ++i) {
    const bool m = is_missing(x[i]);
    any_missing |= static_cast<std::int64_t>(m);
    any_differ |= static_cast<std::int64_t>(!m & (x[i] != seen));
  }
  return {any_missing != 0, any_differ != 0};
}

// Whether range packing under `label` can lose values at all: the density
// the writer uses is 2 or more and the field is numeric.
bool range_packed_numbers(std::span<const std::int64_t> label) {
  if (static_cast<std::int64_t>(label.size()) < kLabelWords) return false;
  std::int64_t settled[kLabelWords];
  std::copy_n(label.begin(), kLabelWords, settled);
  settle_density(settled);
  const std::int64_t density = settled[kDensity];
  return !((density < 2 && density > -2) || is_text_kind(settled[kKind]));
}

// Values are lost when the field holds a missing point and two present
// values that differ.
bool loses_values(bool missing, bool present_values_differ) {
  return missing && present_values_differ;
}

// high - low overflows only across zero, when high exceeds the largest real
// plus low (which is then negative and so representable).  Bounds started
// from +-kRangeStart rather than from the first value give the same answer:
// they differ only when every value lies beyond 1.E38 on one side, and then
// low >= 0 or high < 0, where nothing overflows either way.
bool overflowing_range(double low, double high) {
  return low < 0.0 && high > std::numeric_limits<double>::max() + low;
}

}  // namespace

bool range_packing_loses_values(std::span<const std::int64_t> label,
                                std::span<const double> values) {
  if (!range_packed_numbers(label)) return false;
  std::size_t i = is_spectral_kind(label[kKind]) ? 1 : 0;
  // The first present value is the one the others are held against.
  const std::size_t first = i;
  while (i < values.size() && is_missing(values[i])) ++i;
  if (i == values.size()) return false;
  const Presence rest = presence(values.data() + i + 1, values.size() - i - 1, values[i]);
  return loses_values(i > first || rest.missing, rest.differ);
}

bool range_packing_loses_values(std::span<const std::int64_t> label, const RangeScan& scan) {
  return range_packed_numbers(label) && scan.present && loses_values(scan.missing, scan.differ);
}

RangeScan scan_range_values(std::span<const double> values) {
  RangeScan scan;
  if (holds_non_finite(values.data(), values.size())) {
    scan.non_finite = true;
    return scan;
  }
  packing::field_bounds(values.data(), static_cast<std::int64_t>(values.size()), scan.low,
                        scan.high);
  std::size_t i = 0;
  while (i < values.size() && is_missing(values[i])) ++i;
  scan.missing = i > 0;
  if (i == values.size()) return scan;
  scan.present = true;
  scan.first_present = values[i];
  const Presence rest = presence(values.data() + i + 1, values.size() - i - 1, values[i]);
  scan.missing = scan.missing || rest.missing;
  scan.differ = rest.differ;
  return scan;
}

void join_range_scan(RangeScan& total, const RangeScan& next) {
  if (total.non_finite || next.non_finite) {
    total = RangeScan{};
    total.non_finite = true;
    return;
  }
  // A bound moves only to a value strictly beyond it, as one running bound
  // does: a zero bound keeps the first zero's sign across the parts.
  if (next.low < total.low) total.low = next.low;
  if (next.high > total.high) total.high = next.high;
  total.missing = total.missing || next.missing;
  if (!next.present) return;
  if (!total.present) {
    total.present = true;
    total.first_present = next.first_present;
    total.differ = next.differ;
    return;
  }
  // A present value of the next part differs from the field's first one
  // exactly when it differs from the part's first one, or that one does.
  total.differ = total.differ || next.differ || next.first_present != total.first_present;
}

RangeFault scanned_range_fault(const RangeScan& scan) {
  if (scan.non_finite) return RangeFault::not_finite;
  return overflowing_range(scan.low, scan.high) ? RangeFault::overflow : RangeFault::none;
}

RangeFault range_fault(std::span<const double> values) {
  // Classified before any comparison: an ordered comparison with a NaN
  // raises the invalid exception.
  if (holds_non_finite(values.data(), values.size())) return RangeFault::not_finite;
  if (values.empty()) return RangeFault::none;
  double low = values[0];
  double high = values[0];
  packing::field_bounds(values.data(), static_cast<std::int64_t>(values.size()), low, high);
  return overflowing_range(low, high) ? RangeFault::overflow : RangeFault::none;
}

Status record_room(const RecordShape& shape, std::size_t ibuf_size, std::int64_t maxpk,
                   std::size_t lcm_size) {
  if (std::max(shape.record_words - kLabelWords, shape.packed_words) > maxpk) {
    return Status(Code::too_large, 0, 0, "the packed field would not fit the record buffer");
  }
  // The caller's arrays bound every access, whatever maxpk and the label say.
  if (ibuf_size < static_cast<std::size_t>(kLabelWords) ||
      !fits(shape.packed_words, ibuf_size - kLabelWords) || !fits(shape.field_words, lcm_size)) {
    return misfit(kPackerMisfit);
  }
  return {};
}

Status pack_record(std::span<std::int64_t> ibuf, std::int64_t maxpk, std::span<double> lcm) {
  if (static_cast<std::int64_t>(ibuf.size()) < kLabelWords) return misfit(kPackerMisfit);
  // Settling a settled label changes nothing, so a caller that settled it
  // first (for its messages) gets the same record.
  settle_density(ibuf.first(kLabelWords));
  const runtime::Result<RecordShape> sized = record_shape(ibuf.first(kLabelWords));
  if (!sized.ok()) return sized.status();
  const RecordShape& shape = sized.value();
  const std::int64_t kind = ibuf[kKind];
  const bool text = is_text_kind(kind);
  const Status room = record_room(shape, ibuf.size(), maxpk, lcm.size());
  if (!room.ok()) return room;
  const auto data = ibuf.subspan(kLabelWords, unchecked_size(shape.packed_words));

  if (shape.density == 0 || (shape.density == 1 && text)) {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = coding::bits_of(lcm[i]);
    return {};
  }
  if (shape.density == 1) {
    return packing::store_reals(lcm.first(data.size()), data);
  }
  const auto values = lcm.subspan(shape.spectral ? 1 : 0, unchecked_size(shape.codes));
  switch (range_fault(values)) {
    case RangeFault::none:
      break;
    case RangeFault::not_finite:
      return Status(Code::unpackable, 0, 0, "range packing cannot hold an infinity or a NaN");
    case RangeFault::overflow:
      return Status(Code::unpackable, 0, 0,
                    "the range of the values overflows range packing: it is wider than the "
                    "largest real");
  }
  ibuf[kDensity] = shape.density;
  double xmin = 0.0;
  double xmax = 0.0;
  Status packed = packing::range_pack(values, data.subspan(unchecked_size(shape.header)),
                                      shape.codes, code_bits(shape.density), xmin, xmax, 1);
  if (!packed.ok()) return packed;
  encodr2(data[0], xmin);
  encodr2(data[1], xmax);
  if (shape.spectral) encodr2(data[2], lcm[0]);
  return {};
}

}  // namespace topbin::fieldio
