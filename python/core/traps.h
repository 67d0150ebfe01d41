// The floating-point exceptions that the programs trap (invalid operation,
// division by zero, overflow).  Python runs with them masked, so a call that
// must behave as the programs do clears the flags first and names the first
// one raised afterwards.
#pragma once

#include <cfenv>

namespace topbin::python {

inline void clear_traps() { std::feclearexcept(FE_ALL_EXCEPT); }

// The first trapped exception raised since clear_traps(): "" when none.
inline const char* raised_trap() {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  if (raised & FE_INVALID) return "floating invalid";
  if (raised & FE_DIVBYZERO) return "floating divide by zero";
  if (raised & FE_OVERFLOW) return "floating overflow";
  return "";
}

}  // namespace topbin::python
