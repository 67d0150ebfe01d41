// The command-line binder: binds the file names of the command line to
// numbered streams and echoes the command line on the listing.  It plans the
// binding (binding_plan.h), acts on the plan (bind.h), and prints and stops.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cmdline/binding_plan.h"
#include "cmdline/run_state.h"

namespace topbin::cmdline {

// Binds the command-line arguments to the first `nf` units of `units`
// (1 <= nf <= 90, nf <= units.size()): argument k names the file of unit
// units[k - 1].  A unit 5 is the card input, a unit 6 the listing (opened for
// appending), any other positive unit a binary file, a negative unit a text
// file on its magnitude, and 0 a position no argument may fill.  "_" leaves a
// position unbound; "input=name" and "output=name" name the card file and the
// listing at any position.  Echoes the command line on unit 6 and, when unit
// 5 is in the list and no argument bound it, captures the cards.
//
// The binder's records and the machine model go to `run`: on return `nf` is
// the number of entries of run.jclpntu.iua, run.machtyp is filled and every
// named file is open.  Append and directory mode are read from run.jclpntp
// and run.jclpntd, which the caller sets before the call.
//
// Every refusal ends the run through xit("JCLPNT", -1 ... -7) with its
// reason on standard error; a list with a unit outside -100..100 or a count
// outside 1..min(90, units.size()) is refused with -1.  While the listing is
// standard output, a file bound by the general rule that is the file of
// standard output (device and inode) is refused with -4.  A listing or a file
// that cannot be opened stops the run as a stream failure.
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
void jclpnt(RunState& run, std::int64_t& nf, std::span<const std::int64_t> units,
            const BindingNeeds& needs = {});

}  // namespace topbin::cmdline
