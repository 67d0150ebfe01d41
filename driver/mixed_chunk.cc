/*
 * Keeps the name and level of a chunk's first record and of the first later one that differs in
 * either, and words the warning from those two pairs. A chunk begins with start(), and warning()
 * has meaning only while mixed() is true, since start() clears the flag but leaves the earlier
 * chunk's other name and level in place.
 */
#include "driver/mixed_chunk.h"

#include "fieldio/format/label.h"
#include "fieldio/suite/label_fields.h"
#include "runtime/diagnostics.h"

namespace topbin::driver {
namespace {

// A name as printed: its four characters, control characters made visible,
// trailing blanks left out.
std::string name_text(std::int64_t word) {
  std::string four;
  fieldio::append_four_chars(four, word);
  const std::size_t end = four.find_last_not_of(' ');
  // A name of four blanks has no last non-blank, so it becomes empty text.
  four.resize(end == std::string::npos ? 0 : end + 1);
  return runtime::visible_text(four);
}

}  // namespace

void MixedChunk::start(std::span<const std::int64_t> label) {
  name_ = label[fieldio::kName];
  level_ = label[fieldio::kLevel];
  mixed_ = false;
}

void MixedChunk::add(std::span<const std::int64_t> label) {
  if (mixed_) return;
  const std::int64_t name = label[fieldio::kName];
  const std::int64_t level = label[fieldio::kLevel];
  if (name == name_ && level == level_) return;
  mixed_ = true;
  other_name_ = name;
  other_level_ = level;
}

std::string MixedChunk::warning(std::int64_t field) const {
  // In a mixed chunk at least one of the two is true, so the wording below can fall back to
  // "levels" when the names agree.
  const bool names = other_name_ != name_;
  const bool levels = other_level_ != level_;
  std::string first, other;
  if (names) {
    first = name_text(name_);
    other = name_text(other_name_);
  }
  if (levels) {
    if (names) {
      first += ' ';
      other += ' ';
    }
    first += std::to_string(level_);
    other += std::to_string(other_level_);
  }
  return "warning: output field " + std::to_string(field) +
         " is the maximum over records of different " +
         (names && levels ? "names and levels"
          : names         ? "names"
                          : "levels") +
         ", " + first + " and " + other +
         ", and carries the label of the chunk's last record; a chunk takes records in file "
         "order, whatever their names and levels";
}

}  // namespace topbin::driver
