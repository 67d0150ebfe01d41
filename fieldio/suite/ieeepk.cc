/*
 * Copies reals to IEEE bit words and back by handing the work to the packing routines, and turns a
 * refusal there into an internal-error stop. Both directions take the same path: an empty count
 * returns, the real array is checked and cut to nwds values, then the transfer runs.
 */
#include "fieldio/suite/ieeepk.h"

#include <string>
#include <string_view>

#include "packing/ieee.h"
#include "runtime/status.h"
#include "runtime/xit.h"

namespace topbin::fieldio {
namespace {

// Arrays shorter than nwds: a programming error of the caller.
void require_room(bool fits, std::string_view routine) {
  if (!fits) runtime::internal_error(std::string(routine) + ": ARRAY SHORTER THAN NWDS");
}

}  // namespace

void ieeepk(std::int64_t nwds, std::span<const double> lcm, std::span<std::int64_t> ieeef) {
  if (nwds <= 0) return;
  require_room(static_cast<std::int64_t>(lcm.size()) >= nwds, "IEEEPK");
  // A negative nwds has already returned; this cast would turn it into a huge count.
  const auto n = static_cast<std::size_t>(nwds);
  require_room(packing::store_reals(lcm.first(n), ieeef).ok(), "IEEEPK");
}

void ieeeup(std::int64_t nwds, std::span<double> lcm, std::span<std::int64_t> ieeef) {
  if (nwds <= 0) return;
  require_room(static_cast<std::int64_t>(lcm.size()) >= nwds, "IEEEUP");
  const auto n = static_cast<std::size_t>(nwds);
  require_room(packing::load_reals(ieeef, lcm.first(n)).ok(), "IEEEUP");
}

}  // namespace topbin::fieldio
