/*
 * Moves integer codes between arrays with one code per word and packed words. Both public
 * functions first let fits check the width and the array sizes, then use with_code_width to turn
 * the run-time width into a template argument, so the loops work with constant shifts. Storing and
 * taking each run over the full words and then over a partly filled last one, using the same
 * slots, so a code comes back as its masked low bits.
 */
#include "packing/bit_fields.h"

#include <cstddef>

#include "packing/code_layout.h"

namespace topbin::packing {
namespace {

template <int NB>
void store_codes(std::int64_t* jpak, const std::int64_t* j, std::int64_t idim) {
  using L = CodeLayout<NB>;
  const std::int64_t full = idim / L::kPerWord;
  for (std::int64_t w = 0; w < full; ++w) {
    const std::int64_t* c = j + w * L::kPerWord;
    std::uint64_t word = 0;
    for (int s = 0; s < L::kPerWord; ++s) {
      // The mask comes before the shift, or a negative or too large code would spill into higher
      // slots: at 5 bits, -1 is stored as 31.
      word |= (static_cast<std::uint64_t>(c[s]) & L::kMask) << L::shift(s);
    }
    jpak[w] = static_cast<std::int64_t>(word);
  }
  // For 10 codes of 16 bits, full is 2 and rest is 2: codes 8 and 9 fill the upper half of jpak[2]
  // and its lower half becomes 0.
  const std::int64_t rest = idim - full * L::kPerWord;
  if (rest > 0) {
    const std::int64_t* c = j + full * L::kPerWord;
    std::uint64_t word = 0;
    for (int s = 0; s < rest; ++s) {
      word |= (static_cast<std::uint64_t>(c[s]) & L::kMask) << L::shift(s);
    }
    jpak[full] = static_cast<std::int64_t>(word);
  }
}

template <int NB>
void take_codes(const std::int64_t* jpak, std::int64_t* j, std::int64_t idim) {
  using L = CodeLayout<NB>;
  const std::int64_t full = idim / L::kPerWord;
  for (std::int64_t w = 0; w < full; ++w) {
    const auto word = static_cast<std::uint64_t>(jpak[w]);
    std::int64_t* c = j + w * L::kPerWord;
    for (int s = 0; s < L::kPerWord; ++s) {
      // Codes come back unsigned, with no sign extension: a -1 stored at 16 bits is taken as
      // 65535.
      c[s] = static_cast<std::int64_t>((word >> L::shift(s)) & L::kMask);
    }
  }
  const std::int64_t rest = idim - full * L::kPerWord;
  // With no rest, jpak[full] may lie past the end of the array, so it must not be read.
  if (rest > 0) {
    const auto word = static_cast<std::uint64_t>(jpak[full]);
    std::int64_t* c = j + full * L::kPerWord;
    for (int s = 0; s < rest; ++s) {
      c[s] = static_cast<std::int64_t>((word >> L::shift(s)) & L::kMask);
    }
  }
}

// Whether codes of `nbits` bits can move between `codes_room` codes and
// `words_room` words: the width and both arrays.
runtime::Status fits(std::int64_t nbits, std::int64_t idim, std::size_t codes_room,
                     std::size_t words_room) {
  // Must come first: codes_per_word divides by nbits, and a width above 32 would give 0 codes a
  // word, by which words_for_codes then divides.
  if (nbits < 1 || nbits > 32) {
    return runtime::Status(runtime::Code::misfit, 0, 0, "bit fields are 1 to 32 bits wide");
  }
  if (idim <= 0) return {};
  const std::int64_t words = words_for_codes(idim, codes_per_word(nbits));
  if (static_cast<std::int64_t>(codes_room) < idim ||
      static_cast<std::int64_t>(words_room) < words) {
    return runtime::Status(runtime::Code::misfit, 0, 0,
                           "the arrays are shorter than the codes or their packed words");
  }
  return {};
}

}  // namespace

runtime::Status store_bit_fields(std::span<std::int64_t> jpak, std::span<const std::int64_t> j,
                                 std::int64_t nbits, std::int64_t idim) {
  runtime::Status room = fits(nbits, idim, j.size(), jpak.size());
  if (!room.ok() || idim <= 0) return room;
  // Since fits has limited nbits to 1..32, one width matches; with_code_width would silently do
  // nothing for any other.
  with_code_width<1>(nbits, [&]<int NB>() { store_codes<NB>(jpak.data(), j.data(), idim); });
  return {};
}

runtime::Status take_bit_fields(std::span<const std::int64_t> jpak, std::span<std::int64_t> j,
                                std::int64_t nbits, std::int64_t idim) {
  runtime::Status room = fits(nbits, idim, j.size(), jpak.size());
  if (!room.ok() || idim <= 0) return room;
  with_code_width<1>(nbits, [&]<int NB>() { take_codes<NB>(jpak.data(), j.data(), idim); });
  return {};
}

}  // namespace topbin::packing
