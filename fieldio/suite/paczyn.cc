/*
 * Checks the code width, then packs or unpacks through range_pack and stops the run if that
 * refuses.
 */
#include "fieldio/suite/paczyn.h"

#include "packing/range_packing.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

void paczyn(std::span<double> x, std::span<std::int64_t> ixpak, std::int64_t nwds,
            std::int64_t nbits, double& xmin, double& xmax, std::int64_t kind) {
  // Both width checks come before range_pack, so a bad width ends the run with the caller's arrays
  // unchanged.
  if (nbits > 32) runtime::xit("PACZYN", -1, "more than 32 bits per code asked for");
  if (nbits < 2) runtime::xit("PACZYN", -2, "fewer than 2 bits per code asked for");
  if (!packing::range_pack(x, ixpak, nwds, nbits, xmin, xmax, kind).ok()) {
    runtime::internal_error("PACZYN: ARRAY SHORTER THAN THE VALUE COUNT");
  }
}

}  // namespace topbin::fieldio
