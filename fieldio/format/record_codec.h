// Pack dispatch: a field to its data record, at every density (codec.h
// decodes it back).
//
// ibuf holds the 8 label words followed by the data record (data word 1 is
// ibuf[8]); lcm is the field.  The density is |label word 8|: 0 keeps the
// words as they are, 1 stores binary64 values (text words of "CHAR" and
// "LABL" records as they are), 2 and more range-pack the values (xmin, xmax,
// for "SPEC" the first value, then the packed codes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/format/label.h"
#include "packing/range_packing.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// Nothing here prints or stops.  The packer's outcomes: Code::ok; Code::bad_density or
// Code::bad_dimensions for a label that cannot be sized; Code::too_large when packing needs more
// than maxpk words; Code::misfit when the record would reach past ibuf or the
// field past lcm.  Each failure carries its reason.

// What settle_density did to a label about to be written.
struct Density {
  bool capped = false;  // a density above 4 was set to 4 (sign kept)
  bool three = false;   // the density in use is 3
};

// Sets the density word of a label about to be packed as the writer does: a
// density above 4 becomes 4, and a "CHAR" label of density 2 or more 1, each
// with its sign.  A settled label stays as it is.
Density settle_density(std::span<std::int64_t> label);

// True when writing `values` (the field's values, as many as its label
// gives) under `label` would lose present values to range packing: the
// density the writer uses (settle_density) is 2 or more in magnitude, the
// field is numeric (not "LABL" or "CHAR"), it holds a missing point, and its
// present values are not all equal.  The range then runs up to 1.E38, so
// every present value decodes to about the smallest.  For "SPEC" the first
// value, which is stored unpacked, is not counted.
bool range_packing_loses_values(std::span<const std::int64_t> label,
                                std::span<const double> values);

// What makes values unfit for range packing, which scales them between
// their smallest and largest: none; an infinity or a NaN among them; or
// bounds whose difference overflows.  Decided without a floating-point
// exception.
enum class RangeFault { none, not_finite, overflow };
RangeFault range_fault(std::span<const double> values);

// What one pass over values to be range packed finds, so that a field can be
// scanned in consecutive parts and the parts' scans joined in their order.
struct RangeScan {
  bool non_finite = false;  // an infinity or a NaN: nothing else is then filled in
  // The bounds field_bounds keeps from kRangeStart, the sign of a zero bound
  // that of the first zero.
  double low = packing::kRangeStart;
  double high = -packing::kRangeStart;
  bool missing = false;  // a missing value
  bool present = false;  // a present value, the first of them first_present
  double first_present = 0.0;
  bool differ = false;  // a present value other than first_present
};

// Scans values (with bits alone first, so that no NaN is compared).
RangeScan scan_range_values(std::span<const double> values);

// Joins the scan of the values that follow those of `total` to it: the
// result is the scan of both parts as one.
void join_range_scan(RangeScan& total, const RangeScan& next);

// range_fault of the values a scan covers.
RangeFault scanned_range_fault(const RangeScan& scan);

// range_packing_loses_values of the values a scan covers (for "SPEC", a scan
// of the values after the first).
bool range_packing_loses_values(std::span<const std::int64_t> label, const RangeScan& scan);

// Whether a record of `shape` can be packed from an array of `lcm_size`
// values into a record buffer of `ibuf_size` words that may hold `maxpk`
// data words: Code::too_large when maxpk is too small, Code::misfit when the
// arrays are; ok otherwise.
runtime::Status record_room(const RecordShape& shape, std::size_t ibuf_size, std::int64_t maxpk,
                            std::size_t lcm_size);

// Settles the label's density (settle_density) and packs lcm into the data
// record of ibuf as recpk2 does; prints nothing and never stops.  Values
// that range packing cannot hold are refused before anything is packed:
// Code::unpackable with the reason.
runtime::Status pack_record(std::span<std::int64_t> ibuf, std::int64_t maxpk,
                            std::span<double> lcm);

}  // namespace topbin::fieldio
