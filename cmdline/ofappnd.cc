/*
 * Opens a unit at its file's end, reporting the outcome as a Status or, through the second
 * routine, as a plain error number.
 */
#include "cmdline/ofappnd.h"

#include "runtime/text.h"

namespace topbin::cmdline {

runtime::Status open_appending(std::int64_t unit, std::string_view name, runtime::FileKind kind) {
  return runtime::try_open_unit(unit, runtime::trim_trailing_blanks(name), kind, /*at_end=*/true);
}

void ofappnd(std::int64_t unit, std::string_view filname, std::string_view format,
             std::int64_t& ios) {
  // Only the exact word UNFORMATTED selects binary.
  const runtime::FileKind kind =
      format == "UNFORMATTED" ? runtime::FileKind::binary : runtime::FileKind::text;
  ios = open_appending(unit, filname, kind).error();
}

}  // namespace topbin::cmdline
