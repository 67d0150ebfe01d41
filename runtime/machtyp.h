// The machine model and the byte reversal of text words.
//
// The library is built only for 64-bit little-endian targets with 64-bit
// integers and IEEE binary64 reals; the answers below come from the build's
// own knowledge of that platform.
#pragma once

#include <cstdint>

namespace topbin::runtime {

// machine: 1 when a machine word is 64 bits, 2 when it is 32 bits.
// intsize: 1 when an integer is as wide as a real, 2 when it is half as wide.
// Both are 0 until filled: a run keeps one, which the binder fills
// (cmdline/run_state.h).
struct Machtyp {
  std::int64_t machine = 0;
  std::int64_t intsize = 0;
};

// True on a little-endian machine.
bool lendian();

// The value for machtyp.machine (1 on every target we build for).  The
// argument is not read.
std::int64_t me32o64(std::int64_t unused = 0);

// The value for machtyp.intsize (1 on every target we build for).  The
// argument is not read.
std::int64_t inteflt(std::int64_t unused = 0);

// The model of this machine: machine from me32o64, intsize from inteflt.
Machtyp this_machine();

// Reverses the bytes of `ix` in place.  nbytes 8: all eight bytes; nbytes 4:
// the low four bytes into the low 32 bits, the high 32 bits become 0.  Any
// other nbytes is a programming error: "REVERSE CALLED WITH INVALID NBYTES"
// on standard error and the internal-error exit status.
void reverse(std::int64_t& ix, std::int64_t nbytes);

}  // namespace topbin::runtime
