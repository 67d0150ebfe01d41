// Arbitrary bytes as the card file on unit 5.  Reading the cards must end in
// settled lengths, in the empty-deck stop or in the conversion stop.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/cards.h"
#include "fuzz/fuzz_harness.h"
#include "runtime/exit_status.h"
#include "runtime/unit_table.h"

namespace {

using topbin::driver::ChunkCards;
using topbin::fuzz::check;

ChunkCards cards;

// Lines the stream layer will deliver: a last line without a line end counts.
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
  const bool complete = cards.complete != 0;
  if (complete) {
    for (std::int64_t i = 0; i < cards.in_use; ++i) {
      check(cards.lengths[i] > 0, "complete-only mode left a negative length in use");
    }
  } else if (cards.in_use > 0) {
    check(cards.lengths[0] > 0, "negative first length without complete-only mode");
  }
}

}  // namespace

extern "C" int TOPBIN_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  const std::string path = topbin::fuzz::scratch_file("cards", data, size);
  topbin::fuzz::begin_input();
  cards = ChunkCards{};
  const std::int64_t lines = lines_in(data, size);
  try {
    topbin::runtime::open_unit(5, path, topbin::runtime::FileKind::text);
    topbin::driver::read_cards(cards);
    check(lines > 0, "an empty deck was read without the no-card stop");
    check_settled(lines);
  } catch (const topbin::fuzz::RunEnded& end) {
    // The empty deck ends in xit("TOPBIN", -1), a bad field in the
    // conversion stop.
    if (end.status == topbin::runtime::kExitAbnormal) check(lines == 0, "cards refused as empty");
    topbin::fuzz::check_status(
        end, {topbin::runtime::kExitAbnormal, topbin::runtime::kExitConversion}, "cards");
  }
  topbin::fuzz::end_input();
  ::unlink(path.c_str());
  return 0;
}
