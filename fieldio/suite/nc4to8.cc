#include "fieldio/suite/nc4to8.h"

#include <cstdint>

#include "runtime/coding.h"
#include "runtime/machtyp.h"

namespace topbin::fieldio {

std::int64_t nc4to8(std::string_view cho4) {
  // The machine model is filled once, by the first call of any thread: the
  // Python module calls this from several threads at once.
  static const bool filled = [] {
    runtime::machtyp.machine = runtime::me32o64();
    runtime::machtyp.intsize = runtime::inteflt();
    return true;
  }();
  static_cast<void>(filled);
  // Four blanks in the high half, the characters in the low half with the
  // first character in the lowest byte: in memory the characters read in
  // order, followed by the blanks.  A shorter argument reads as if padded
  // with blanks; characters past the fourth are not taken.
  return coding::word_of_chars(cho4.substr(0, 4));
}

}  // namespace topbin::fieldio
