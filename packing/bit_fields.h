// Bit-field transfer: integer codes, one per word, to and from packed words.
//
// A code of nbits bits (1 to 32) never crosses the middle of a word: each
// 32-bit half holds 32 / nbits codes, right-aligned, first code highest,
// and half 0 (bits 63 to 32) fills before half 1 (code_layout.h).  A code
// keeps its low min(nbits, 31) bits.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace topbin::packing {

// Stores codes j[0..idim-1] into packed words jpak[0..W-1], W = ceil(idim /
// codes a word), every bit of them; nothing else is read or written, and
// idim <= 0 does nothing.  Code::misfit, with nothing changed, for a width
// outside 1..32 or arrays shorter than idim codes or W words.
[[nodiscard]] runtime::Status store_bit_fields(std::span<std::int64_t> jpak,
                                               std::span<const std::int64_t> j, std::int64_t nbits,
                                               std::int64_t idim);

// Takes codes j[0..idim-1] out of jpak[0..W-1], each as a value
// 0 .. 2^min(nbits, 31) - 1.  Bits outside the code fields, and the slots
// after code idim of the last word, are never read; j beyond idim is not
// touched.  Outcomes as store_bit_fields.
[[nodiscard]] runtime::Status take_bit_fields(std::span<const std::int64_t> jpak,
                                              std::span<std::int64_t> j, std::int64_t nbits,
                                              std::int64_t idim);

}  // namespace topbin::packing
