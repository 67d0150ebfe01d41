// The IEEE value transfer's named routines for a field: packing/ieee.h with
// the run's stops.
#pragma once

#include <cstdint>
#include <span>

namespace topbin::fieldio {

// ieeef[i] = bits of lcm[i] for i < nwds, negative zero written as 0; lcm is
// not changed.  nwds <= 0 does nothing.  Arrays shorter than nwds are a
// programming error of the caller (internal-error stop).
void ieeepk(std::int64_t nwds, std::span<const double> lcm, std::span<std::int64_t> ieeef);

// For i < nwds: a negative-zero pattern in ieeef[i] is first rewritten as 0
// in place, then lcm[i] = the real of ieeef[i].  nwds <= 0 does nothing;
// arrays shorter than nwds stop the run as for ieeepk.
void ieeeup(std::int64_t nwds, std::span<double> lcm, std::span<std::int64_t> ieeef);

}  // namespace topbin::fieldio
