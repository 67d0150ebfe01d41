// The lines of the inspector's summary, built in one place for fldinfo and
// for `python3 -m fieldfile info`, which print them byte for byte alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace topbin::fldinfo {

// The lines printed for one field read whole after its label line
// (fieldio::label_line), each ended by '\n': the statistics line of `values`,
// or for a "LABL" or "CHAR" record (`label`, 8 words in memory form) the
// lines of `text`, its data words with the text words in memory form.  The
// label line is printed first, so that it stands when the statistics trip a
// floating-point trap (as field_stats says they may).
std::string field_lines(std::span<const std::int64_t> label, std::span<const double> values,
                        std::span<const std::int64_t> text);

// The lines printed on standard output when the reading of `file` stops with
// `stop`, each ended by '\n': for Code::damaged the damage report and the
// termination line of FLDINFO -4; for a label that cannot be sized
// (Code::bad_density, Code::bad_dimensions) the label check's lines (LBLCHK
// -1 or -2); for Code::too_large the record buffer's (RECGET -1) or the
// value array's (GETFLD2 -1).  `label` is the label read, for the last
// three.  Empty for any other code.
std::string stop_lines(const runtime::Status& stop, std::span<const std::int64_t> label,
                       std::string_view file);

}  // namespace topbin::fldinfo
