// Arbitrary bytes as a card deck.  Parsing the deck must end in settled
// lengths, in no card for an empty deck, or in a refused field whose text
// is refused again on a card of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/cards.h"
#include "fuzz/fuzz_harness.h"

namespace {

using topbin::driver::ChunkCards;
using topbin::fuzz::check;
using topbin::runtime::Code;
using topbin::runtime::Status;

ChunkCards cards;

// The deck's lines as the stream layer gives them: a line feed ends a line,
// a carriage return before it (or at the very end) belongs to the line end,
// and a last line without a line end counts.
class Lines {
 public:
  Lines(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}
  bool next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    const std::size_t after = end == std::string_view::npos ? text_.size() : end + 1;
    if (end == std::string_view::npos) end = text_.size();
    line.assign(text_.substr(pos_, end - pos_));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos_ = after;
    ++given_;
    return true;
  }
  std::int64_t given() const { return given_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::int64_t given_ = 0;
};

// Lines in the deck: a last line without a line end counts.
std::int64_t lines_in(const std::uint8_t* data, std::size_t size) {
  std::int64_t lines = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') ++lines;
  }
  if (size > 0 && data[size - 1] != '\n') ++lines;
  return lines;
}

void check_settled(std::int64_t lines) {
  const std::int64_t expected_cards =
      lines < topbin::driver::kMaxCards ? lines : topbin::driver::kMaxCards;
  check(cards.read == 7 * expected_cards, "lengths read is not 7 per card");
  check(cards.in_use >= 0 && cards.in_use <= cards.read, "first zero outside the lengths read");
  for (std::int64_t i = 0; i < cards.in_use; ++i) {
    check(cards.lengths[i] != 0, "a zero length before the first zero");
  }
  if (cards.in_use < cards.read) check(cards.lengths[cards.in_use] == 0, "first zero is not zero");
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < cards.in_use; ++i) sum += cards.lengths[i];
  check(cards.sum == sum, "sum is not the sum of the lengths in use");
  const bool complete = cards.complete != 0;
  if (complete) {
    for (std::int64_t i = 0; i < cards.in_use; ++i) {
      check(cards.lengths[i] > 0, "complete-only mode left a negative length in use");
    }
  } else if (cards.in_use > 0) {
    check(cards.lengths[0] > 0, "negative first length without complete-only mode");
  }
}

void check_refused(const Status& deck, const Lines& lines) {
  check(deck.reason().size() <= 10, "the refused text is wider than a field");
  check(cards.read == 7 * (lines.given() - 1), "cards before the refused one not kept");
  std::int64_t lengths[7];
  std::string_view bad;
  const std::string alone = std::string(10, ' ') + deck.reason();
  check(!topbin::driver::parse_card(alone, lengths, bad), "the refused field parses alone");
}

}  // namespace

extern "C" int TOPBIN_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  cards = ChunkCards{};
  const std::int64_t lines = lines_in(data, size);
  Lines deck_lines(data, size);
  const Status deck = topbin::driver::parse_deck(
      [&deck_lines](std::string& line) { return deck_lines.next(line); }, cards);
  check(deck_lines.given() <= topbin::driver::kMaxCards, "a line asked for past the last card");
  switch (deck.code()) {
    case Code::ok:
      check(lines > 0, "an empty deck was settled");
      check_settled(lines);
      break;
    case Code::no_card:
      check(lines == 0, "cards refused as empty");
      break;
    case Code::bad_field:
      check(lines > 0, "an empty deck with a refused field");
      check_refused(deck, deck_lines);
      break;
    default:
      check(false, "an outcome that parse_deck does not give");
  }
  return 0;
}
