// Chunk-length cards: the deck on unit 5 that says how many records go into
// each chunk.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/word.h"

namespace topbin::driver {

inline constexpr std::int64_t kMaxCards = 100;
inline constexpr std::int64_t kLengthsPerCard = 7;
inline constexpr std::int64_t kMaxLengths = kMaxCards * kLengthsPerCard;

struct ChunkCards {
  std::int64_t nrec[kMaxLengths] = {};  // lengths in card order
  std::int64_t i0 = 0;                  // lengths read: 7 per card
  std::int64_t irec = 0;                // 1-based position of the first zero, or i0 + 1
  Flag complete = kFalse;               // complete-only mode
  std::int64_t lrec = 0;                // sum of the lengths in use
};

// Parses columns 11-80 of one card into seven lengths.  Blanks anywhere in a
// 10-column field are ignored; an all-blank field is 0; a short line reads as
// if padded with blanks.  Returns false when a field is not a decimal integer
// with an optional sign, and sets `bad` to that field's text.
bool parse_card(std::string_view card, std::span<std::int64_t, kLengthsPerCard> lengths,
                std::string_view& bad);

// Reads up to 100 cards from unit 5 into `cards`, settles the lengths in use
// and complete-only mode, and prints the parameter lines on unit 6.  An empty
// deck ends the run with xit("TOPBIN", -1); a field that is not a number stops
// the run with the stream layer's conversion diagnostic.
void read_cards(ChunkCards& cards);

}  // namespace topbin::driver
