// Chunk-length cards: the deck on unit 5 that says how many records go into
// each chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/status.h"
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

// Gives the next card line (without its line end) and returns true, or
// returns false at the end of the deck.
using CardLines = std::function<bool(std::string& line)>;

// Takes up to 100 cards from `next_line` into `cards` and settles them: the
// lengths in use (those before the first zero), complete-only mode (a
// negative first length, after which the lengths in use are made positive)
// and their sum.  Asks for no line after the 100th card nor after a refused
// field.  Returns ok when at least one card was read and the lengths are
// settled; Code::no_card when the deck holds no line at all; Code::bad_field
// for a field that is not a number, with the card (counted from 1) in
// number() and the field's text as reason(): the cards before it are then
// in `cards`, not settled.  Prints nothing and never stops.
runtime::Status parse_deck(const CardLines& next_line, ChunkCards& cards);

// Reads the cards from unit 5 with parse_deck and prints the parameter lines
// on unit 6.  An empty deck ends the run with xit("TOPBIN", -1); a field that
// is not a number stops the run with the stream layer's conversion
// diagnostic.
void read_cards(ChunkCards& cards);

}  // namespace topbin::driver
