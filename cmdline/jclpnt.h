// The command-line binder: binds the file names of the command line to
// numbered streams and echoes the command line on the listing.  It plans the
// binding (binding_plan.h), acts on the plan (bind.h), and prints and stops.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cmdline/binding_plan.h"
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

extern Jclpntu jclpntu;
extern Jclpntc jclpntc;
extern Jclpntp jclpntp;
extern Jclpnta jclpnta;
extern Jclpntd jclpntd;
extern Jclpntr jclpntr;

// Binds the command-line arguments to the first `nf` units of `units`
// (1 <= nf <= 90, nf <= units.size()): argument k names the file of unit
// units[k - 1].  A unit 5 is the card input, a unit 6 the listing (opened for
// appending), any other positive unit a binary file, a negative unit a text
// file on its magnitude, and 0 a position no argument may fill.  "_" leaves a
// position unbound; "input=name" and "output=name" name the card file and the
// listing at any position.  Echoes the command line on unit 6 and, when unit
// 5 is in the list and no argument bound it, captures the cards.
//
// On return `nf` is the number of entries of jclpntu.iua and every named file
// is open.  Every refusal ends the run through xit("JCLPNT", -1 ... -7) with
// its reason on standard error; a list with a unit outside -100..100 or a
// count outside 1..min(90, units.size()) is refused with -1.  While the
// listing is standard output, a file bound by the general rule that is the
// file of standard output (device and inode) is refused with -4.  A listing or
// a file that cannot be opened stops the run as a stream failure.
//
// When a unit of `needs.required` is left unbound, the run stops after the
// echo and before the card capture: standard error names the missing files
// and shows the usage line, exit status kExitStreamFailure.  A required unit
// that is read and names no existing file stops the run the same way, while
// binding, and so does a card file named on the command line that names no
// file (it is not created); one that is written and cannot be opened for
// writing stops it with the stream layer's diagnostic (file, unit, the
// system's reason).
//
// A refusal or an unbound required unit changes no file the run found: every
// field or card file that the binder's own opens created is removed again.
// A named listing file is kept with the lines written to it.
void jclpnt(std::int64_t& nf, std::span<const std::int64_t> units, const BindingNeeds& needs = {});

}  // namespace topbin::cmdline
