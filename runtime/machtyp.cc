#include "runtime/machtyp.h"

#include <bit>
#include <limits>

#include "runtime/coding.h"
#include "runtime/xit.h"

namespace topbin::runtime {

bool lendian() { return std::endian::native == std::endian::little; }

std::int64_t me32o64(std::int64_t /*unused*/) {
  // A machine word holds a real: 64 bits on this build.
  static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
  return 1;
}

std::int64_t inteflt(std::int64_t /*unused*/) {
  // Integers are exactly as wide as reals on this build.
  static_assert(sizeof(std::int64_t) == sizeof(double));
  return 1;
}

Machtyp this_machine() { return {me32o64(), inteflt()}; }

void reverse(std::int64_t& ix, std::int64_t nbytes) {
  if (nbytes == 8) {
    ix = coding::byte_reverse64(ix);
  } else if (nbytes == 4) {
    ix = coding::byte_reverse32(ix);
  } else {
    runtime::internal_error("REVERSE CALLED WITH INVALID NBYTES");
  }
}

}  // namespace topbin::runtime
