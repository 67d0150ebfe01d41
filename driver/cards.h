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

// What makes a card read otherwise than it looks, though the card rules
// read it well enough.
struct CardOddities {
  // The first field (1-7) whose digits have blanks between them, which are
  // ignored ("31  28" reads as 3128), and what it reads as; 0 and 0 when none.
  std::int64_t joined_field = 0;
  std::int64_t joined_value = 0;
  // The line holds a tab: it takes one column, it does not reach a field.
  bool tab = false;
  // Columns 1-10, which are never read, hold a digit.
  bool name_digits = false;

  bool any() const { return joined_field != 0 || tab || name_digits; }
};

// The chunk-length table.  The lengths in use are lengths[0 .. in_use): those
// before the first zero; they are taken in a cycle.
struct ChunkCards {
  std::int64_t lengths[kMaxLengths] = {};  // lengths in card order
  std::int64_t read = 0;                   // lengths read: 7 per card
  std::int64_t in_use = 0;                 // lengths before the first zero
  Flag complete = kFalse;                  // complete-only mode
  std::int64_t sum = 0;                    // sum of the lengths in use
  // The first card read with an oddity (counted from 1; 0 when none), its
  // line and what is odd about it.
  std::int64_t odd_card = 0;
  std::string odd_line;
  CardOddities odd;
};

// Parses columns 11-80 of one card into seven lengths.  Blanks anywhere in a
// 10-column field are ignored; an all-blank field is 0; a short line reads as
// if padded with blanks.  Returns false when a field is not a decimal integer
// with an optional sign, and sets `bad` to that field's text.
bool parse_card(std::string_view card, std::span<std::int64_t, kLengthsPerCard> lengths,
                std::string_view& bad);

// Looks at a card that parse_card reads for what makes it read otherwise
// than it looks: blanks between the digits of a field, a tab anywhere in the
// line, digits in columns 1-10.
CardOddities card_oddities(std::string_view card);

// The text of the warning about card `number` (from 1), the line `card`,
// with `odd` not empty: the card quoted with its control characters made
// visible and its trailing blanks left out, then each of its oddities.
std::string oddity_warning(std::int64_t number, std::string_view card, const CardOddities& odd);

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
// in `cards`, not settled.  The first card read with an oddity (see
// card_oddities) is kept in `cards`.  Prints nothing and never stops.
runtime::Status parse_deck(const CardLines& next_line, ChunkCards& cards);

// Reads the cards from unit 5 with parse_deck and prints the parameter lines
// on unit 6.  An empty deck ends the run with xit("TOPBIN", -1); a field that
// is not a number stops the run with the stream layer's conversion
// diagnostic.  A card with an oddity is read all the same, and the first
// such card is named in one warning on standard error, before the one that
// says no chunk length is in use when that applies.
void read_cards(ChunkCards& cards);

}  // namespace topbin::driver
