/*
 * Turns a deck of fixed-column cards into a table of chunk lengths and prints what was understood.
 * read_cards feeds the lines of unit 5 to parse_deck, which parses each card straight into the
 * table and remembers the first odd one. Only after the last card does parse_deck settle the count
 * in use, the mode and the sum, in that order, as each step needs the one before. Warnings and
 * listing lines come after both failure checks, so a refused deck prints neither.
 */
#include "driver/cards.h"

#include <string>

#include "runtime/diagnostics.h"
#include "runtime/format.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::driver {
namespace {

// As an offset from 0 this is column 11, where the first field starts.
constexpr std::size_t kFirstColumn = 10;  // columns 1-10 are free text
constexpr std::size_t kFieldColumns = 10;

// One 10-column integer field; blanks are ignored wherever they stand.
bool parse_field(std::string_view field, std::int64_t& value) {
  std::int64_t v = 0;
  bool negative = false;
  bool sign_seen = false;
  bool digit_seen = false;
  for (char c : field) {
    if (c == ' ') continue;
    // A sign counts once and only before the first digit; in "3-" or "--3" the later sign falls
    // through to the digit test and is refused.
    if ((c == '+' || c == '-') && !sign_seen && !digit_seen) {
      sign_seen = true;
      negative = c == '-';
      continue;
    }
    if (c < '0' || c > '9') return false;
    digit_seen = true;
    // At most 10 digits fit in the field, far below the 64-bit range.
    v = v * 10 + (c - '0');
  }
  // A lone sign is refused, while an all-blank field passes as 0.
  if (sign_seen && !digit_seen) return false;
  value = negative ? -v : v;
  return true;
}

// The 10-column field k (from 0) of a card; a short line gives what it
// holds of it.
std::string_view field_of(std::string_view card, std::size_t k) {
  // Field 0 starts at offset 10 and field 6 at 70, so columns beyond 80 are never looked at.
  const std::size_t start = kFirstColumn + k * kFieldColumns;
  return start < card.size() ? card.substr(start, kFieldColumns) : std::string_view{};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A blank after a digit and a digit after that blank.
bool has_joined_digits(std::string_view field) {
  bool digit_seen = false;
  bool gap = false;
  for (char c : field) {
    if (c == ' ') {
      // Leading blanks leave gap false; in "31  28" the blank after 1 sets it and the 2 then
      // returns true.
      gap = digit_seen;
    } else if (is_digit(c)) {
      if (gap) return true;
      digit_seen = true;
    } else {
      // Any other character starts afresh, so the blank in "- 12" joins nothing.
      digit_seen = gap = false;
    }
  }
  return false;
}

}  // namespace

CardOddities card_oddities(std::string_view card) {
  CardOddities odd;
  odd.tab = card.find('\t') != std::string_view::npos;
  for (char c : card.substr(0, kFirstColumn)) odd.name_digits = odd.name_digits || is_digit(c);
  for (std::size_t k = 0; k < kLengthsPerCard; ++k) {
    const std::string_view field = field_of(card, k);
    std::int64_t value = 0;
    // The field must also parse, since the warning quotes the number it reads as.
    if (has_joined_digits(field) && parse_field(field, value)) {
      odd.joined_field = static_cast<std::int64_t>(k) + 1;
      odd.joined_value = value;
      break;
    }
  }
  return odd;
}

std::string oddity_warning(std::int64_t number, std::string_view card, const CardOddities& odd) {
  // An all-blank card has no such position and is quoted as an empty string.
  const std::size_t end = card.find_last_not_of(' ');
  const std::string_view shown = card.substr(0, end == std::string_view::npos ? 0 : end + 1);
  std::string text = "warning: card " + std::to_string(number) + " \"" +
                     runtime::visible_text(shown) + "\" may not mean what it shows:";
  const char* separator = " ";
  if (odd.joined_field != 0) {
    const auto width = static_cast<std::int64_t>(kFieldColumns);
    // Field 1 gives 10 + 1 + 0 = 11, hence columns 11-20; field 3 gives 31-40.
    const std::int64_t first =
        static_cast<std::int64_t>(kFirstColumn) + 1 + (odd.joined_field - 1) * width;
    text += separator;
    text += "columns " + std::to_string(first) + "-" + std::to_string(first + width - 1) +
            " read as " + std::to_string(odd.joined_value) +
            ", since blanks between digits are ignored";
    separator = "; ";
  }
  if (odd.tab) {
    text += separator;
    text += "it holds a tab, which takes one column and does not reach the next field";
    separator = "; ";
  }
  if (odd.name_digits) {
    text += separator;
    text += "columns 1-10 hold digits, which are never read as a chunk length";
  }
  return text;
}

bool parse_card(std::string_view card, std::span<std::int64_t, kLengthsPerCard> lengths,
                std::string_view& bad) {
  for (std::size_t k = 0; k < kLengthsPerCard; ++k) {
    const std::string_view field = field_of(card, k);
    // Fields are stored as they parse, so those before a refused one are already written.
    if (!parse_field(field, lengths[k])) {
      bad = field;
      return false;
    }
  }
  return true;
}

runtime::Status parse_deck(const CardLines& next_line, ChunkCards& cards) {
  std::string card;
  std::int64_t ncards = 0;
  cards.read = 0;
  cards.odd_card = 0;
  while (ncards < kMaxCards && next_line(card)) {
    // The card limit keeps this window of seven inside the table: the 100th card fills entries 693
    // to 699.
    std::span<std::int64_t, kLengthsPerCard> slot(cards.lengths + cards.read, kLengthsPerCard);
    std::string_view bad;
    if (!parse_card(card, slot, bad)) {
      // The field's text is copied because `bad` points into the local `card`; `read` has not
      // moved, so it counts accepted cards only.
      return runtime::Status(runtime::Code::bad_field, ncards + 1, 0, std::string(bad));
    }
    cards.read += kLengthsPerCard;
    ++ncards;
    if (cards.odd_card == 0) {
      const CardOddities odd = card_oddities(card);
      if (odd.any()) {
        cards.odd_card = ncards;
        cards.odd_line = card;
        cards.odd = odd;
      }
    }
  }
  if (ncards == 0) return runtime::Status(runtime::Code::no_card);

  // Without a zero, every length read is in use.
  cards.in_use = cards.read;
  for (std::int64_t i = 0; i < cards.read; ++i) {
    if (cards.lengths[i] == 0) {
      cards.in_use = i;
      break;
    }
  }
  // Only the sign of the first length switches complete-only mode.
  if (cards.lengths[0] < 0) {
    cards.complete = kTrue;
    // Lengths -3, -2, 0, -5 have two in use and become 3, 2, 0, -5.
    for (std::int64_t i = 0; i < cards.in_use; ++i) {
      if (cards.lengths[i] < 0) cards.lengths[i] = -cards.lengths[i];
    }
  }
  cards.sum = 0;
  // Summed after the sign change. With a positive first length, a later negative one lowers the
  // sum: 4 and -2 give 2.
  for (std::int64_t i = 0; i < cards.in_use; ++i) cards.sum += cards.lengths[i];
  return runtime::Status();
}

void read_cards(ChunkCards& cards) {
  // A read that is not ok ends the deck.
  const runtime::Status deck = parse_deck(
      [](std::string& line) { return runtime::read_line(runtime::kCardUnit, line).ok(); }, cards);
  if (deck.is(runtime::Code::no_card)) {
    runtime::xit("TOPBIN", -1,
                 "no chunk-length card was found in " +
                     std::string(runtime::unit_file_name(runtime::kCardUnit)));
  }
  if (deck.is(runtime::Code::bad_field)) {
    runtime::conversion_failure(runtime::kCardUnit, deck.reason());
  }

  if (cards.odd_card != 0) {
    runtime::warn(oddity_warning(cards.odd_card, cards.odd_line, cards.odd));
  }
  if (cards.in_use == 0) {
    // A length typed in the comment columns, or after a tab, reads as none.
    runtime::warn(
        "warning: no chunk length was found in columns 11-20 of the first card; every record "
        "becomes a chunk of its own");
  }
  runtime::ListLine(runtime::kListingUnit)
      .text("READ IN")
      .integer(cards.read)
      .text(" INPUT PARAMETERS.")
      .end();
  runtime::ListLine(runtime::kListingUnit)
      .text("USING")
      .integer(cards.in_use)
      .text(" NONZERO INPUT PARAMETERS.")
      .end();
  runtime::ListLine lengths(runtime::kListingUnit);
  lengths.text(" CHUNK LENGTH(S) =");
  for (std::int64_t i = 0; i < cards.in_use; ++i) lengths.integer(cards.lengths[i]);
  lengths.end();
  runtime::ListLine(runtime::kListingUnit)
      .text(" SAVE ONLY COMPLETE BINS =")
      .flag(truth(cards.complete))
      .end();
  // With a single length the sum would only repeat it.
  if (cards.in_use >= 2) {
    runtime::ListLine(runtime::kListingUnit).text(" SUM OF ALL CHUNKS =").integer(cards.sum).end();
  }
}

}  // namespace topbin::driver
