// IEEE value transfer: reals to and from the binary64 words of a data record.
//
// A record word is the value's own 64-bit pattern, with one rule: a zero of
// either sign is stored, and read back, as the all-zero word.  Every other
// pattern (infinities, NaNs, subnormals) is carried bit for bit.
#pragma once

#include <cstdint>
#include <span>

namespace topbin::packing {

// ieeef[i] = bits of lcm[i] for i < nwds, negative zero written as 0; lcm is
// not changed.  nwds <= 0 does nothing.  Arrays shorter than nwds are a
// programming error of the caller (internal-error stop).
void ieeepk(std::int64_t nwds, std::span<const double> lcm, std::span<std::int64_t> ieeef);

// For i < nwds: a negative-zero pattern in ieeef[i] is first rewritten as 0
// in place, then lcm[i] = the real of ieeef[i].  nwds <= 0 does nothing.
void ieeeup(std::int64_t nwds, std::span<double> lcm, std::span<std::int64_t> ieeef);

// Sets every negative zero among the values to 0.0.
void clear_negative_zeros(std::span<double> values);

// One value to one record word, negative zero written as 0.
void encodr2(std::int64_t& ieeef, double x);

// One record word to one value; a negative-zero pattern in the word is first
// rewritten as 0 in place.
void decodr2(std::int64_t& ieeef, double& x);

}  // namespace topbin::packing
