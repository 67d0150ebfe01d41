// Opening a unit positioned at the end of its file.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/status.h"
#include "runtime/unit_table.h"

namespace topbin::cmdline {

// Opens `unit` on `name` (trailing blanks are not part of it) so that what is
// written is added after the file's old content; an absent file is created
// empty.  open_failed with the unit, errno and a reason that names the file
// when it cannot be opened; the unit is then unconnected.
[[nodiscard]] runtime::Status open_appending(std::int64_t unit, std::string_view name,
                                             runtime::FileKind kind);

// The suite's routine over open_appending: `format` is "FORMATTED" for a
// text file or "UNFORMATTED" for a record-framed binary file, and `ios`
// receives 0 on success, the system's error number otherwise; the run never
// ends here.
void ofappnd(std::int64_t unit, std::string_view filname, std::string_view format,
             std::int64_t& ios);

}  // namespace topbin::cmdline
