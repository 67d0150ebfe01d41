/*
 * Packs integer codes of 1 to 32 bits into 64-bit words and takes them out again. Both public
 * transfers first run the same checks, which end the run on a bad width, machine model or array
 * size, and then pick the loop instantiated for the width. Storing and taking use the same
 * per-width layout, so codes that fit their width come back unchanged.
 */
#include "packing/sbytesb.h"

#include <string>
#include <string_view>

#include "packing/code_layout.h"
#include "runtime/machtyp.h"
#include "runtime/text_lines.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::packing {
namespace {

// Width and machine model checks shared by both directions.  A machine model
// still 0 (the binder has not filled it) is the build's own answer, 1.  Model 2
// keeps the same layout in pairs of 32-bit words, which on 64-bit words is
// exactly the 64-bit path, so both take it.
void check_width_and_machine(std::int64_t nbits, const runtime::Machtyp& machtyp,
                             std::string_view nbits_line, std::string_view machine_line) {
  if (nbits < 1 || nbits > 32) {
    runtime::write_line(runtime::kListingUnit, nbits_line);
    runtime::abnormal_end();
  }
  std::int64_t machine = machtyp.machine;
  if (machine == 0) machine = runtime::me32o64();
  if (machine != 1 && machine != 2) {
    runtime::write_line(runtime::kListingUnit, machine_line);
    runtime::abnormal_end();
  }
}

// Callers work out the room beforehand, so the loops can use raw pointers without bounds checks.
void require_room(bool fits, std::string_view routine) {
  if (!fits) {
    runtime::internal_error(std::string(routine) + ": ARRAY SHORTER THAN THE CODE COUNT");
  }
}

// Splits the codes into full words and one partial word: at 4 codes a word, 10 codes give full = 2
// and rest = 2. The mask keeps the excess bits of a wide or negative code out of its neighbours.
template <int NB>
void store_codes(std::int64_t* jpak, const std::int64_t* j, std::int64_t idim) {
  using L = CodeLayout<NB>;
  const std::int64_t full = idim / L::kPerWord;
  for (std::int64_t w = 0; w < full; ++w) {
    const std::int64_t* c = j + w * L::kPerWord;
    std::uint64_t word = 0;
    for (int s = 0; s < L::kPerWord; ++s) {
      word |= (static_cast<std::uint64_t>(c[s]) & L::kMask) << L::shift(s);
    }
    jpak[w] = static_cast<std::int64_t>(word);
  }
  const std::int64_t rest = idim - full * L::kPerWord;
  // With no rest, jpak[full] may lie past the array and must not be touched.
  if (rest > 0) {
    const std::int64_t* c = j + full * L::kPerWord;
    // Starting from zero leaves the unused slots 0; the last word is replaced whole, not merged
    // with its old contents.
    std::uint64_t word = 0;
    for (int s = 0; s < rest; ++s) {
      word |= (static_cast<std::uint64_t>(c[s]) & L::kMask) << L::shift(s);
    }
    jpak[full] = static_cast<std::int64_t>(word);
  }
}

// Codes come out as non-negative values, because the shift is done on an unsigned word; a negative
// code that was stored does not get its sign back.
template <int NB>
void take_codes(const std::int64_t* jpak, std::int64_t* j, std::int64_t idim) {
  using L = CodeLayout<NB>;
  const std::int64_t full = idim / L::kPerWord;
  for (std::int64_t w = 0; w < full; ++w) {
    const auto word = static_cast<std::uint64_t>(jpak[w]);
    std::int64_t* c = j + w * L::kPerWord;
    for (int s = 0; s < L::kPerWord; ++s) {
      c[s] = static_cast<std::int64_t>((word >> L::shift(s)) & L::kMask);
    }
  }
  const std::int64_t rest = idim - full * L::kPerWord;
  if (rest > 0) {
    const auto word = static_cast<std::uint64_t>(jpak[full]);
    std::int64_t* c = j + full * L::kPerWord;
    for (int s = 0; s < rest; ++s) {
      c[s] = static_cast<std::int64_t>((word >> L::shift(s)) & L::kMask);
    }
  }
}

// The checks both transfers make first: the width (and machine model) with
// the routine's own messages, then the room of both arrays.  False when there
// is no code to move.
bool ready_to_move(std::int64_t nbits, std::int64_t idim, std::size_t codes_room,
                   std::size_t words_room, const runtime::Machtyp& machtyp,
                   std::string_view routine, std::string_view nbits_line,
                   std::string_view machine_line) {
  // The width must be checked before codes_per_word uses it, so a bad width ends the run even when
  // idim is 0.
  check_width_and_machine(nbits, machtyp, nbits_line, machine_line);
  if (idim <= 0) return false;
  const std::int64_t words = words_for_codes(idim, codes_per_word(nbits));
  // The sizes are cast to signed to compare with idim; 10 codes at 4 a word need 3 words.
  require_room(static_cast<std::int64_t>(codes_room) >= idim &&
                   static_cast<std::int64_t>(words_room) >= words,
               routine);
  return true;
}

}  // namespace

void sbytesb(std::span<std::int64_t> jpak, std::span<const std::int64_t> j, std::int64_t nbits,
             std::int64_t idim, const runtime::Machtyp& machtyp) {
  if (!ready_to_move(nbits, idim, j.size(), jpak.size(), machtyp, "SBYTESB",
                     "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL.",
                     "0*** ERROR *** SBYTESB: ILLEGAL MACHINE TYPE.")) {
    return;
  }
  // Turns the run-time width into a template argument, so that shifts and mask are constants in
  // the loop.
  with_code_width<1>(nbits, [&]<int NB>() { store_codes<NB>(jpak.data(), j.data(), idim); });
}

void gbytesb(std::span<const std::int64_t> jpak, std::span<std::int64_t> j, std::int64_t nbits,
             std::int64_t idim, const runtime::Machtyp& machtyp) {
  if (!ready_to_move(nbits, idim, j.size(), jpak.size(), machtyp, "GBYTESB",
                     "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL.",
                     "0*** ERROR *** GBYTESB: ILLEGAL MACHINE TYPE.")) {
    return;
  }
  with_code_width<1>(nbits, [&]<int NB>() { take_codes<NB>(jpak.data(), j.data(), idim); });
}

}  // namespace topbin::packing
