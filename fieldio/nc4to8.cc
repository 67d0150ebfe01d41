#include "fieldio/nc4to8.h"

#include <cstdint>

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
  // order, followed by the blanks.
  std::uint64_t word = 0x20202020u;
  for (int i = 3; i >= 0; --i) {
    const auto index = static_cast<std::size_t>(i);
    // A shorter argument reads as if padded with blanks, never past its end.
    const auto byte = index < cho4.size() ? static_cast<unsigned char>(cho4[index]) : 0x20u;
    word = (word << 8) | byte;
  }
  return static_cast<std::int64_t>(word);
}

}  // namespace topbin::fieldio
