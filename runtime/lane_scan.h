// A search over reals that stays vector code: one flag per lane of kLanes
// values.  A loop of fixed width over independent lanes is vectorised at
// -O2 as at -O3; a loop with one running flag is not vectorised at -O2 (it
// would need a remainder loop), and at -O3 a loop over fixed blocks with
// one flag is vectorised across the blocks, with interleaved loads that run
// several times slower.  Call it from a function that carries
// TOPBIN_VECTOR_CLONES, so that each clone has it inlined.
#pragma once

#include <cstddef>
#include <cstdint>

namespace topbin::runtime {

inline constexpr std::size_t kLanes = 8;

// True when `test` holds for one of x[0..n-1]; it is asked of every value,
// so it must be free of side effects and of floating-point exceptions.
template <class Test>
[[gnu::always_inline]] inline bool any_value(const double* x, std::size_t n, Test test) {
  std::int64_t lanes[kLanes] = {};
  std::size_t i = 0;
  for (; n - i >= kLanes; i += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) lanes[j] |= static_cast<std::int64_t>(test(x[i + j]));
  }
  std::int64_t found = 0;
  for (const std::int64_t lane : lanes) found |= lane;
  for (; i < n; ++i) found |= static_cast<std::int64_t>(test(x[i]));
  return found != 0;
}

}  // namespace topbin::runtime
