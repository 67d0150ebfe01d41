// A walk of a field file through each kind of cursor: a positioned cursor
// over the bytes in memory, and a stream cursor over the sequential reader
// of a regular file and of a pipe.  For every image, cut at every byte and
// with each marker made unequal, all three must pass the same fields, fetch
// the same data words and stop with the same verdict at the same field.
#include "fieldio/io/cursor.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using runtime::Status;
using testing::Bytes;
using testing::FileImage;

// What a walk saw: the first data word of every field passed, and how it
// ended.
struct Walk {
  std::vector<std::int64_t> first_words;
  Code code = Code::ok;
  std::int64_t field = 0;
  std::string reason;

  bool operator==(const Walk&) const = default;
};

// Walks to the end: fields with an even step are passed over, the others
// fetched (their first data word, when they hold one) and settled past.
Walk walk(Cursor& cursor) {
  Walk w;
  for (;;) {
    FieldFrame frame;
    Status s = next_field(cursor, frame);
    const bool fetched = s.ok() && frame.label[kStep] % 2 != 0 && frame.size.data_words > 0;
    unsigned char bytes[8];
    if (fetched) s = cursor.fetch(frame.data_offset, bytes);
    // A field counts as read once the cursor settled past it: a pipe's
    // cursor finds a far trailing marker unequal only then.
    if (s.ok()) s = cursor.settle();
    if (!s.ok()) {
      w.code = s.code();
      w.field = s.number();
      w.reason = s.reason();
      return w;
    }
    if (fetched) w.first_words.push_back(coding::load_word(bytes));
  }
}

Walk in_memory(const Bytes& image) {
  const MemoryBytes bytes(image);
  PositionedCursor cursor(bytes, "x.fld");
  return walk(cursor);
}

Walk through_stream(runtime::DescriptorReader& reader) {
  StreamCursor cursor(reader, "x.fld", 0);
  return walk(cursor);
}

Walk from_file(const Bytes& image) {
  const int fd = ::memfd_create("image", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  ::lseek(fd, 0, SEEK_SET);
  runtime::DescriptorReader reader(fd, true);
  const Walk w = through_stream(reader);
  ::close(fd);
  return w;
}

Walk from_pipe(const Bytes& image) {
  const testing::PipeFeed pipe(image);
  runtime::DescriptorReader reader(pipe.read_fd(), false);
  return through_stream(reader);
}

// Field `step` of `words` values at density 0, its words step * 100 + k.
void add_field(FileImage& image, std::int64_t step, std::int64_t words) {
  image.label("GRID", step, "TEMP", 500, words, 1, 0, 0);
  image.marker(static_cast<std::uint32_t>(words * 8));
  for (std::int64_t k = 0; k < words; ++k) image.word(step * 100 + k);
  image.marker(static_cast<std::uint32_t>(words * 8));
}

Bytes three_fields() {
  FileImage image;
  add_field(image, 1, 3);
  add_field(image, 2, 2);
  add_field(image, 3, 0);
  return image.bytes();
}

void expect_same_walks(const Bytes& image, const std::string& what) {
  const Walk memory = in_memory(image);
  EXPECT_EQ(from_file(image), memory) << what;
  EXPECT_EQ(from_pipe(image), memory) << what;
}

TEST(Cursor, WholeFileIsWalkedAlikeByEveryCursor) {
  const Walk w = in_memory(three_fields());
  EXPECT_EQ(w.first_words, (std::vector<std::int64_t>{100}));
  EXPECT_EQ(w.code, Code::end);
  EXPECT_EQ(w.field, 4);
  expect_same_walks(three_fields(), "whole");
}

TEST(Cursor, EveryCutGivesOneVerdictInEveryCursor) {
  const Bytes whole = three_fields();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Bytes image(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const Walk w = in_memory(image);
    // A cut between two fields is a clean end; any other is damage.
    EXPECT_TRUE(w.code == Code::end || w.code == Code::damaged) << size;
    expect_same_walks(image, "cut at " + std::to_string(size));
  }
}

TEST(Cursor, UnequalMarkersAreDamageAtTheirFieldInEveryCursor) {
  const Bytes whole = three_fields();
  // The offsets of the markers of the first two fields.
  const std::size_t label = static_cast<std::size_t>(kLabelRecordBytes);
  const std::size_t markers[] = {0,          label - 4,      label,          label + 28,
                                 label + 32, 2 * label + 28, 2 * label + 32, 2 * label + 52};
  for (const std::size_t at : markers) {
    Bytes image = whole;
    image[at] ^= 0x08;
    const Walk w = in_memory(image);
    EXPECT_EQ(w.code, Code::damaged) << at;
    EXPECT_EQ(w.field, at < label + 32 ? 1 : 2) << at;
    expect_same_walks(image, "marker at " + std::to_string(at));
  }
}

// A data record longer than a pipe's read-ahead: its trailing marker is
// checked when the cursor settles past it.
TEST(Cursor, FarTrailingMarkerIsCheckedOnTheWayPast) {
  const std::int64_t words = 300000;
  for (const bool equal : {true, false}) {
    FileImage image;
    add_field(image, 1, words);
    add_field(image, 2, 1);
    Bytes bytes = image.bytes();
    if (!equal) bytes[static_cast<std::size_t>(kLabelRecordBytes + 4 + 8 * words)] ^= 0x01;
    const Walk w = in_memory(bytes);
    EXPECT_EQ(w.code, equal ? Code::end : Code::damaged) << equal;
    EXPECT_EQ(w.field, equal ? 3 : 1) << equal;
    expect_same_walks(bytes, equal ? "far marker equal" : "far marker unequal");
  }
}

}  // namespace
}  // namespace topbin::fieldio
