#include "fieldio/nc4to8.h"

#include <cstdint>

#include "runtime/coding.h"
#include "runtime/machtyp.h"

namespace topbin::fieldio {

namespace {
bool first_call_done = false;
}  // namespace

std::int64_t nc4to8(std::string_view cho4) {
  if (!first_call_done) {
    runtime::machtyp.machine = runtime::me32o64();
    runtime::machtyp.intsize = runtime::inteflt();
    first_call_done = true;
  }
  // Four blanks in the high half, the characters in the low half with the
  // first character in the lowest byte: in memory the characters read in
  // order, followed by the blanks.  A shorter argument reads as if padded
  // with blanks; characters past the fourth are not taken.
  return coding::word_of_chars(cho4.substr(0, 4));
}

}  // namespace topbin::fieldio
