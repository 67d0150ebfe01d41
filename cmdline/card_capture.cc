#include "cmdline/card_capture.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/diagnostics.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"

namespace topbin::cmdline {

namespace {

using runtime::kCardUnit;
constexpr std::int64_t kDeckUnit = runtime::kCaptureDeckUnit;
constexpr std::int64_t kScratchUnit = runtime::kCaptureScratchUnit;
constexpr std::size_t kCardColumns = 80;

// Reads the next line of `unit` as an 80-column card: cut after column 80,
// blank-padded up to it.  Code::end at the end of the file.
runtime::Status read_card(std::int64_t unit, std::string& line, std::string& card) {
  if (runtime::Status read = runtime::read_line(unit, line); !read.ok()) return read;
  card.assign(line, 0, kCardColumns);
  card.resize(kCardColumns, ' ');
  return {};
}

bool is_separator(std::string_view card) {
  return card.starts_with("+W 00") || card.starts_with("*EOR");
}

}  // namespace

void capture_cards() {
  runtime::open_unit(kCardUnit, kCardFile, runtime::FileKind::text);
  runtime::open_unit(kDeckUnit, kDeckFile, runtime::FileKind::text);
  runtime::open_unit(kScratchUnit, kScratchFile, runtime::FileKind::text);
  runtime::rewind_unit(kCardUnit);
  runtime::rewind_unit(kDeckUnit);
  runtime::rewind_unit(kScratchUnit);

  std::string line;
  std::string card;
  line.reserve(256);
  card.reserve(kCardColumns);
  bool separator = false;
  while (read_card(kDeckUnit, line, card).ok()) {
    if (is_separator(card)) {
      separator = true;
      break;
    }
    runtime::write_line(kCardUnit, card);
  }

  // An old, longer "Ftn_Unit_5" keeps nothing after this program's section.
  runtime::truncate_here(kCardUnit);
  runtime::rewind_unit(kCardUnit);

  if (!separator) {
    // Every card was this program's: nothing is left for the next one.
    runtime::rewind_unit(kDeckUnit);
    runtime::truncate_here(kDeckUnit);
    runtime::close_unit(kDeckUnit);
    runtime::close_unit(kScratchUnit);
    return;
  }

  while (read_card(kDeckUnit, line, card).ok()) runtime::write_line(kScratchUnit, card);
  // "Scratch" becomes the deck, so an older, longer one must leave no tail.
  runtime::truncate_here(kScratchUnit);
  runtime::close_unit(kDeckUnit);
  runtime::close_unit(kScratchUnit);

  // If the rename failed, the next program would read this program's cards
  // again from the unchanged deck: the run stops instead.
  if (std::rename(std::string(kScratchFile).c_str(), std::string(kDeckFile).c_str()) != 0) {
    const int err = errno;
    std::string what = "cannot rename ";
    what += kScratchFile;
    what += " to ";
    what += kDeckFile;
    runtime::system_failure(what, err);
  }
}

}  // namespace topbin::cmdline
