// Opening a unit positioned at the end of its file.
#pragma once

#include <cstdint>
#include <string_view>

namespace topbin::cmdline {

// Opens `unit` on `filname` (trailing blanks are not part of the name) so that
// what is written is added after the file's old content; an absent file is
// created empty.  `format` is "FORMATTED" for a text file or "UNFORMATTED"
// for a record-framed binary file.  `ios` receives 0 on success, the system's
// error number otherwise; the run never ends here.
void ofappnd(std::int64_t unit, std::string_view filname, std::string_view format,
             std::int64_t& ios);

}  // namespace topbin::cmdline
