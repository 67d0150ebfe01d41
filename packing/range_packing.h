// Range packing: reals to integer codes of nbits bits between the field's
// minimum and maximum, stored in packed words, and back.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace topbin::packing {

// kind >= 0 packs x[0..nwds-1]:
//   xmin and xmax become the smallest and largest value (starting from 1.E38
//   and -1.E38); a field whose range is at most 1.E-38 is constant: both
//   bounds take the one nearer zero (xmin on a tie of opposite signs), every
//   code is 0 and every value becomes xmin.  Otherwise each value gets the
//   code trunc((x - xmin) * (maxint / range) + 0.5), maxint = 2^min(nbits,31)-1,
//   stored in ixpak[0 .. ceil(nwds / npack64) - 1] with the bit-field layout
//   (bit_fields.h), and is replaced by its decoded value (as for kind < 0).
// kind < 0 unpacks with the given xmin and xmax: codes are taken out of ixpak
//   and x[i] = code * (range / maxint) + xmin, snapped to xmax when within half
//   a code step of it; a constant range settles the bounds as above and gives
//   xmin everywhere.
// While packing, the codes are held in the values' own words until they are
// stored (no scratch array); the decoded values are then taken from the
// stored codes.  Nothing prints or stops: Code::misfit, with nothing
// changed, when nbits lies outside 2..32 or the arrays are shorter than
// nwds values or their packed words.  NaN, infinite values and a range that
// overflows are outside what is packed: with floating-point traps enabled
// they end the run, otherwise they give code 0 and meaningless values,
// never undefined behaviour.
runtime::Status range_pack(std::span<double> x, std::span<std::int64_t> ixpak, std::int64_t nwds,
                           std::int64_t nbits, double& xmin, double& xmax, std::int64_t kind);

// The running bounds of a field start at kRangeStart (minimum) and
// -kRangeStart (maximum).
inline constexpr double kRangeStart = 1.E38;

// The scale of a range-packed field, fixed by its bounds.
struct RangeScale {
  double xmin = 0.0;  // bounds as stored, settled for a constant field
  double xmax = 0.0;
  bool constant = false;  // range at most 1.E-38: every code 0, every value xmin
  double xscal = 0.0;     // codes per unit of value
  double xscali = 0.0;    // value per code step, range / maxint (not 1 / xscal)
  double test = 0.0;      // half a code step: the snapping tolerance at xmax
  std::int64_t nbits = 2;
};

// The scale of a field with bounds xmin and xmax (as field_bounds gives
// them from kRangeStart) and codes of nbits bits (2 to 32): a constant field
// has its bounds settled as range_pack describes.  The arithmetic of range_pack,
// in its order.
RangeScale range_scale(double xmin, double xmax, std::int64_t nbits);

// Packs a part of a field with the field's scale: the codes of `values` go
// to `words` (the words of the whole record from the part's first one; the
// part starts on a word boundary of the record and holds at least
// ceil(values.size() / codes per word) words), and each value is replaced by
// its decoded value.  Parts of one field packed this way give the words and
// values that range_pack gives for the whole field.
void pack_range_part(const RangeScale& scale, std::span<double> values,
                     std::span<std::int64_t> words);

// Smallest and largest of x[0..n-1], starting from the given bounds: a value
// replaces a bound only when strictly beyond it, so a NaN never does (but an
// ordered comparison with one raises the invalid exception).  A zero bound
// takes the sign of the field's first zero, as one running bound would.
void field_bounds(const double* x, std::int64_t n, double& xmin, double& xmax);

}  // namespace topbin::packing
