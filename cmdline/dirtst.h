// Directory test of a command-line argument through the suite's chkfldr.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/word.h"

namespace topbin::cmdline {

// Asks chkfldr whether `arg` (trailing blanks are not part of the name) names
// a directory.  chkfldr runs with the argument vector {"chkfldr", name,
// ".tmp_dirtst"}, found on PATH, never through a shell, and answers by
// writing ".tmp_dirtst" in the working directory, whose first line is the
// directory's name, exactly when the name is a directory.
//
// On return `ldir` is true when the name is a directory; `dirnam` then holds
// that first line cut or blank-padded to 128 characters, `lendir` its length
// without trailing blanks, and ".tmp_dirtst" has been removed.  Otherwise
// `dirnam` is untouched and `lendir` is the length of `arg` without trailing
// blanks.  Uses unit 98.  An answer file left by an earlier run is removed
// before chkfldr starts.  An answer file without any line stops the run, and
// so does a chkfldr that cannot be started (a diagnostic naming it and the
// system's reason on standard error, the exit status of a stream failure).
void dirtst(std::string_view arg, Flag& ldir, std::int64_t& lendir, std::string& dirnam);

}  // namespace topbin::cmdline
