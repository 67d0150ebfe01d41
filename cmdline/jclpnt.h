// The command-line binder: binds the file names of the command line to
// numbered streams and echoes the command line on unit 6.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/word.h"

namespace topbin::cmdline {

// Units run from 1 to 100; a caller names at most 90 of them.
inline constexpr std::int64_t kMaxUnitNumber = 100;
inline constexpr std::int64_t kMaxPositions = 90;
// Width of one argument slot and of the reconstructed command line.
inline constexpr std::int64_t kSlotChars = 128;
inline constexpr std::int64_t kLineChars = 512;

using Slot = std::array<char, kSlotChars>;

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

// How the program uses a required unit's file.  A file it reads must exist:
// an absent one is a misspelt name, not an empty input.  A file it writes
// must be open for writing: a file it may only read is refused while
// binding, before a card or a record is read.
enum class FileUse { read, write };

// A unit of the caller's list that an argument must bind, with the words that
// name its file in diagnostics ("input field file") and its use.
struct RequiredUnit {
  std::int64_t unit;
  std::string_view role;
  FileUse use = FileUse::read;
};

// What the caller needs bound beyond the general rules: the required units
// (bound by the general rule, that is, neither "_" nor a keyword form at
// their position) and the usage line shown when one is not.
struct BindingNeeds {
  std::span<const RequiredUnit> required;
  std::string_view usage_line;
};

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
// binding; one that is written and cannot be opened for writing stops it
// with the stream layer's diagnostic (file, unit, the system's reason).
//
// A refusal or an unbound required unit changes no file the run found: every
// field or card file that the binder's own opens created is removed again.
// A named listing file is kept with the lines written to it.
void jclpnt(std::int64_t& nf, std::span<const std::int64_t> units, const BindingNeeds& needs = {});

}  // namespace topbin::cmdline
