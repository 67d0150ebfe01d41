#include "fieldio/format/byte_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fieldio/io/file_bytes.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using runtime::Status;

// Counts the reads that reach the source under the window.
class CountedBytes final : public ByteSource {
 public:
  explicit CountedBytes(const ByteSource& source) : source_(source) {}
  std::int64_t size() const override { return source_.size(); }
  Status read(std::int64_t offset, std::span<unsigned char> dest) const override {
    ++reads;
    return source_.read(offset, dest);
  }
  mutable int reads = 0;

 private:
  const ByteSource& source_;
};

// The window gives exactly the source's bytes, keeps the last two windows
// (so that framing a field, looking at its trailing marker and then back at
// its header words, costs no third read), and reads again only what neither
// holds.
TEST(WindowedBytes, GivesTheSourcesBytesAndReadsOnlyWhatNoWindowHolds) {
  std::vector<unsigned char> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  const MemoryBytes memory(bytes);
  struct Look {
    std::int64_t offset;
    std::int64_t length;
    int reads_after;  // reads of the source so far
    Code code;
  };
  const Look looks[] = {
      {0, 8, 1, Code::ok},      // fills a window at 0
      {40, 56, 1, Code::ok},    // within it, to its last byte
      {90, 8, 2, Code::ok},     // runs past it: a window at 90
      {10, 4, 2, Code::ok},     // the window before the last is kept
      {150, 4, 2, Code::ok},    // within the window at 90
      {500, 4, 3, Code::ok},    // a third window replaces the older (at 0)
      {120, 4, 3, Code::ok},    // the window at 90 stays
      {0, 4, 4, Code::ok},      // the one at 0 was given up
      {960, 40, 5, Code::ok},   // near the end: what is asked for only
      {996, 8, 6, Code::end},   // past the end
      {100, 200, 7, Code::ok},  // longer than a window: passes through
      {500, 4, 8, Code::ok},    // the last two windows are at 0 and 960
  };
  const CountedBytes counted(memory);
  const WindowedBytes window(counted);
  for (const Look& look : looks) {
    std::vector<unsigned char> got(static_cast<std::size_t>(look.length), 0xEE);
    const Status status = window.read(look.offset, got);
    EXPECT_EQ(status.code(), look.code) << "at " << look.offset;
    EXPECT_EQ(counted.reads, look.reads_after) << "at " << look.offset;
    if (look.code != Code::ok) continue;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], bytes[static_cast<std::size_t>(look.offset) + i])
          << "at " << look.offset << " + " << i;
    }
  }
}

}  // namespace
}  // namespace topbin::fieldio
