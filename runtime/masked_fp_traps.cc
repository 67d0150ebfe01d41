#include "runtime/masked_fp_traps.h"

#include <fenv.h>

namespace topbin::runtime {
namespace {

// The exceptions that end a run when trapped (see enable_fp_traps).
constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

}  // namespace

bool trapped_flags_raised() noexcept { return std::fetestexcept(kTrapped) != 0; }

void clear_trapped_flags() noexcept { std::feclearexcept(kTrapped); }

void mask_all_fp_traps() noexcept { ::fedisableexcept(FE_ALL_EXCEPT); }

MaskedFpTraps::MaskedFpTraps() noexcept {
  const int enabled = ::fedisableexcept(kTrapped);
  enabled_ = enabled > 0 ? enabled & kTrapped : 0;
  std::feclearexcept(kTrapped);
}

MaskedFpTraps::~MaskedFpTraps() {
  // A flag left set would trap at once once its trap is enabled again.
  std::feclearexcept(kTrapped);
  if (enabled_ != 0) ::feenableexcept(enabled_);
}

bool MaskedFpTraps::raised() const noexcept { return trapped_flags_raised(); }

}  // namespace topbin::runtime
