#include "cmdline/ofappnd.h"

#include <cstddef>

#include "runtime/text.h"
#include "runtime/unit_table.h"

namespace topbin::cmdline {

void ofappnd(std::int64_t unit, std::string_view filname, std::string_view format,
             std::int64_t& ios) {
  const std::string_view name = runtime::trim_trailing_blanks(filname);
  const runtime::FileKind kind =
      format == "UNFORMATTED" ? runtime::FileKind::binary : runtime::FileKind::text;
  ios = runtime::try_open_unit(unit, name, kind, /*at_end=*/true);
}

}  // namespace topbin::cmdline
