// Four-character words: the label form of kinds and names.
#pragma once

#include <cstdint>
#include <string_view>

namespace topbin::fieldio {

// The memory form of the four-character word made of the first four bytes of
// `cho4`: c1 + c2*2^8 + c3*2^16 + c4*2^24 + 0x20202020*2^32, that is the four
// characters followed by four blanks.  Exactly four bytes are read; the
// caller passes at least four (a shorter argument counts as padded with
// blanks).  It keeps no state: the machine model is the run's, filled by the
// binder.
std::int64_t nc4to8(std::string_view cho4);

}  // namespace topbin::fieldio
