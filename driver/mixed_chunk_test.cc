/*
 * Checks which records make a chunk mixed and the exact text of the warning that follows. The
 * first test runs a table of record sequences through start() and add(), and compares the whole
 * message; the second reuses one object for two chunks, to show that nothing of the first leaks
 * into the second.
 */
#include "driver/mixed_chunk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/coding.h"

namespace topbin::driver {
namespace {

using Label = std::array<std::int64_t, 8>;

// A GRID label of `name` at `level`, in memory form.
Label label(const char* name, std::int64_t level, std::int64_t step = 1) {
  // The third and fourth words are the ones compared; the step can be varied to show that it is
  // not.
  return {coding::word_of_chars("GRID"), step, coding::word_of_chars(name), level, 2, 2, 0, 1};
}

TEST(MixedChunk, RecordsOfOtherNamesOrLevelsAreNamed) {
  const struct {
    const char* what;
    std::vector<Label> records;  // the chunk's records in order
    std::string warning;         // for output field 7; empty when not mixed
  } cases[] = {
      {"one record", {label("TEMP", 250)}, ""},
      {"steps differ only", {label("TEMP", 250, 1), label("TEMP", 250, 2)}, ""},
      {"names differ",
       {label("TEMP", 850), label("TEMP", 850), label("GZ", 850)},
       "warning: output field 7 is the maximum over records of different names, TEMP and GZ, "
       "and carries the label of the chunk's last record; a chunk takes records in file order, "
       "whatever their names and levels"},
      {"levels differ",
       {label("GZ", 250), label("GZ", 500)},
       "warning: output field 7 is the maximum over records of different levels, 250 and 500, "
       "and carries the label of the chunk's last record; a chunk takes records in file order, "
       "whatever their names and levels"},
      // The first record that differs is named, not the last.
      {"both differ",
       {label("TEMP", 250), label("GZ", 850), label("U", 1000)},
       "warning: output field 7 is the maximum over records of different names and levels, TEMP "
       "250 and GZ 850, and carries the label of the chunk's last record; a chunk takes records "
       "in file order, whatever their names and levels"},
      {"back to the first name later",
       {label("TEMP", -1), label("TEMP", -1), label("T\t", -1), label("TEMP", -1)},
       "warning: output field 7 is the maximum over records of different names, TEMP and T\\t, "
       "and carries the label of the chunk's last record; a chunk takes records in file order, "
       "whatever their names and levels"},
  };
  // An empty expected warning also stands for "not mixed". The control character in "T\t" must
  // come out as a visible backslash and t, and the return to TEMP after it must not undo the mix.
  for (const auto& c : cases) {
    MixedChunk chunk;
    // Each case needs at least one record, because the first one opens the chunk.
    chunk.start(c.records[0]);
    for (std::size_t i = 1; i < c.records.size(); ++i) chunk.add(c.records[i]);
    EXPECT_EQ(chunk.mixed(), !c.warning.empty()) << c.what;
    if (chunk.mixed()) {
      EXPECT_EQ(chunk.warning(7), c.warning) << c.what;
    }
  }
}

// A new chunk starts unmixed, whatever the chunk before held.
TEST(MixedChunk, StartForgetsTheChunkBefore) {
  MixedChunk chunk;
  chunk.start(label("TEMP", 1));
  chunk.add(label("GZ", 1));
  ASSERT_TRUE(chunk.mixed());
  // The new chunk opens with the very label that made the last one mixed, so a first name left
  // over from before would show up as a difference.
  chunk.start(label("GZ", 1));
  EXPECT_FALSE(chunk.mixed());
  chunk.add(label("GZ", 2));
  EXPECT_TRUE(chunk.mixed());
  // Only the level went from 1 to 2; a stale TEMP would turn the wording into "names and levels".
  EXPECT_NE(chunk.warning(2).find("different levels, 1 and 2,"), std::string::npos);
}

}  // namespace
}  // namespace topbin::driver
