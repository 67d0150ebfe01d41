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

// The chunk-length table.  The lengths in use are lengths[0 .. in_use): those
// before the first zero; they are taken in a cycle.
struct ChunkCards {
  std::int64_t lengths[kMaxLengths] = {};  // lengths in card order
  std::int64_t read = 0;                   // lengths read: 7 per card
  std::int64_t in_use = 0;                 // lengths before the first zero
  Flag complete = kFalse;                  // complete-only mode
  std::int64_t sum = 0;                    // sum of the lengths in use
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
