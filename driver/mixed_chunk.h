// The names and levels of the records of a chunk.  A chunk is cut by count
// alone, so records of different names or levels can fall into one chunk and
// be folded into one field, which then carries the label of the last of
// them; the user hears of it once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace topbin::driver {

class MixedChunk {
 public:
  // The chunk's first record, by its label (8 words, memory form): the
  // chunk is not mixed yet.
  void start(std::span<const std::int64_t> label);
  // A later record of the chunk.  The first record whose name or level
  // differs from the first record's is kept.
  void add(std::span<const std::int64_t> label);

  bool mixed() const { return mixed_; }

  // The warning about output field `field` (from 1) of a mixed chunk: the
  // two names, the two levels, or both, of the chunk's first record and of
  // the first record that differs from it.
  std::string warning(std::int64_t field) const;

 private:
  std::int64_t name_ = 0;
  std::int64_t level_ = 0;
  bool mixed_ = false;
  std::int64_t other_name_ = 0;
  std::int64_t other_level_ = 0;
};

}  // namespace topbin::driver
