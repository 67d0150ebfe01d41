// Exit statuses of the run.  Scripts test these.
#pragma once

namespace topbin::runtime {

inline constexpr int kExitNormal = 0;
// xit with a status from -1 to -100, and the abnormal end of the packing layer.
inline constexpr int kExitAbnormal = 134;
// A stream failure: a file that cannot be opened, read or written, an
// unexpected end of file, use of a unit that no argument bound.
inline constexpr int kExitStreamFailure = 2;
// A command line refused before anything was bound: an unknown option.
inline constexpr int kExitUsage = 2;
// A card field that is not a number.
inline constexpr int kExitConversion = 3;
// An internal programming error (a byte reversal of a width other than 4 or 8).
inline constexpr int kExitInternal = 70;
// A trapped floating-point exception (invalid, divide by zero, overflow).
inline constexpr int kExitFloatingPoint = 136;

}  // namespace topbin::runtime
