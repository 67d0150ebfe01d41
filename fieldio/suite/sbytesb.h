// The bit-field transfer's named routines: packing/bit_fields.h with the
// run's messages and stops.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/machtyp.h"

namespace topbin::fieldio {

// Stores codes j[0..idim-1] of `nbits` bits (1 to 32) into packed words
// jpak[0..W-1], W = ceil(idim / npack64), every bit of them; npack64 =
// 2 * (32 / nbits).  Each code keeps its low min(nbits, 31) bits.  Nothing
// else is read or written; idim <= 0 does nothing.
//
// `machtyp` is the run's machine model: models 1 and 2 give the same words
// on this build, and a model still 0 counts as this machine's.  A width
// outside 1..32 prints "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL." on
// unit 6 and takes the abnormal end; any other machine model prints the
// ILLEGAL MACHINE TYPE line and does the same.
// Arrays shorter than idim codes or W words are a programming error of the
// caller and stop the run with the internal-error status.
void sbytesb(std::span<std::int64_t> jpak, std::span<const std::int64_t> j, std::int64_t nbits,
             std::int64_t idim, const runtime::Machtyp& machtyp = runtime::this_machine());

// Takes codes j[0..idim-1] out of jpak[0..W-1], each as a value
// 0 .. 2^min(nbits, 31) - 1.  Bits outside the code fields, and the slots
// after code idim of the last word, are never read; j beyond idim is not
// touched.  Failures as for sbytesb, with GBYTESB in the messages.
void gbytesb(std::span<const std::int64_t> jpak, std::span<std::int64_t> j, std::int64_t nbits,
             std::int64_t idim, const runtime::Machtyp& machtyp = runtime::this_machine());

}  // namespace topbin::fieldio
