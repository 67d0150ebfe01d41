#include "fieldio/suite/nc4to8.h"

#include <cstdint>

#include "runtime/coding.h"

namespace topbin::fieldio {

std::int64_t nc4to8(std::string_view cho4) {
  // Four blanks in the high half, the characters in the low half with the
  // first character in the lowest byte: in memory the characters read in
  // order, followed by the blanks.  A shorter argument reads as if padded
  // with blanks; characters past the fourth are not taken.
  return coding::word_of_chars(cho4.substr(0, 4));
}

}  // namespace topbin::fieldio
