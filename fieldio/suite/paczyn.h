// The range packer's named routine: range packing (packing/range_packing.h)
// with the run's stops.
#pragma once

#include <cstdint>
#include <span>

namespace topbin::fieldio {

// Packs (kind >= 0) or unpacks (kind < 0) nwds values of x through the
// codes of ixpak, as packing::range_pack does.  nbits above 32 stops the run
// with xit("PACZYN", -1), below 2 with xit("PACZYN", -2), before anything is
// changed.  Arrays shorter than nwds values or the packed words are a
// programming error of the caller (internal-error stop).
void paczyn(std::span<double> x, std::span<std::int64_t> ixpak, std::int64_t nwds,
            std::int64_t nbits, double& xmin, double& xmax, std::int64_t kind);

}  // namespace topbin::fieldio
