// What a run keeps from the command-line binding to its end: the binder's
// records and the machine model.  The program creates one RunState and hands
// it to the routines that fill or read it; nothing of it is global, so every
// test starts from a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cmdline/binding_plan.h"
#include "runtime/machtyp.h"
#include "runtime/word.h"

namespace topbin::cmdline {

// Bound units.  iua[k - 1] is the k-th unit bound, in binding order (every 5
// and 6 of the caller's list first, then the units bound by arguments);
// iust[u] is -1 for a text unit u, +1 for a binary unit, 0 when u is not
// bound.  Both are cleared at every call of jclpnt.
struct Jclpntu {
  std::int64_t iua[kMaxUnitNumber];
  std::int64_t iust[kMaxUnitNumber + 1];
};

// fd[u] is i + 2 for a unit u at position i (from 1) of the caller's list.
// Entries of units not in the list keep their value.
struct Jclpntc {
  std::int64_t fd[kMaxUnitNumber + 1];
};

// Append mode: set by the caller before jclpnt; every file bound by position
// is then opened at its end.
struct Jclpntp {
  Flag appndmd;
};

// The arguments: arg[i - 1] holds argument i, blank padded and cut to 128
// characters.  Positional card and listing names are kept in their keyword
// forms "input=..." and "output=...".
struct Jclpnta {
  std::array<Slot, kMaxPositions> arg;
};

// Directory mode: ldir is set by the caller before jclpnt to have the first
// argument tested as a directory; afterwards it is true only when it is one.
// dirnam (128 characters) is the directory's name, lendir a name length.
struct Jclpntd {
  Flag ldir;
  std::int64_t lendir;
  std::string dirnam;
};

// tostdout is true while the printed output (unit 6) is standard output.
struct Jclpntr {
  Flag tostdout;
};

struct RunState {
  Jclpntu jclpntu{};
  Jclpntc jclpntc{};
  Jclpntp jclpntp{kFalse};
  Jclpnta jclpnta{};
  Jclpntd jclpntd{kFalse, 0, std::string(kSlotChars, ' ')};
  Jclpntr jclpntr{kTrue};
  // Zero until the binder fills it.
  runtime::Machtyp machtyp;
};

}  // namespace topbin::cmdline
