// The framing of a field over every kind of byte source: bytes in memory, a
// descriptor read by position, and the read-ahead of a sequential reader on
// a regular file and on a pipe.  Every source gives the same verdict for
// the same bytes; the table pins where the records lie.
#include "fieldio/format/field_frame.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fieldio/io/file_bytes.h"
#include "runtime/descriptor_io.h"
#include "testing/file_image.h"
#include "testing/odd_files.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using runtime::Status;
using testing::Bytes;
using testing::FileImage;

enum class Source { memory, descriptor, file_ahead, pipe_ahead };

struct Framed {
  Code code = Code::ok;
  std::int64_t field = 0;
  std::string reason;
  FieldFrame frame;
};

Framed frame_over(Source kind, const Bytes& image) {
  Framed out;
  const auto run = [&](const ByteSource& source) {
    const Status s = frame_field(source, 0, 1, "x.fld", out.frame);
    out.code = s.code();
    out.field = s.number();
    out.reason = s.reason();
  };
  if (kind == Source::memory) {
    run(MemoryBytes(image));
    return out;
  }
  if (kind == Source::pipe_ahead) {
    const testing::PipeFeed pipe(image);
    runtime::DescriptorReader reader(pipe.read_fd(), false);
    run(ReadAheadBytes(reader));
    return out;
  }
  const int fd = ::memfd_create("image", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  ::lseek(fd, 0, SEEK_SET);
  if (kind == Source::descriptor) {
    run(DescriptorBytes(fd, static_cast<std::int64_t>(image.size())));
  } else {
    runtime::DescriptorReader reader(fd, true);
    run(ReadAheadBytes(reader));
  }
  ::close(fd);
  return out;
}

// A field of `dim1` x `dim2` values at density 1 whose data record holds
// `words` words (the label requires dim1 x dim2).
FileImage grid_field(std::int64_t dim1, std::int64_t dim2, std::int64_t words) {
  FileImage image;
  image.label("GRID", 1, "TEMP", 500, dim1, dim2, 0, 1);
  image.marker(static_cast<std::uint32_t>(words * 8));
  for (std::int64_t i = 0; i < words; ++i) image.word(0x3FF0000000000000);
  image.marker(static_cast<std::uint32_t>(words * 8));
  return image;
}

Bytes with_u32(Bytes bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = (value >> (8 * i)) & 0xFF;
  return bytes;
}

struct Case {
  const char* what;
  Bytes image;
  Code code;
  std::string reason;        // of a failure
  std::int64_t data_offset;  // of a field that frames
  std::int64_t data_bytes;
  std::int64_t next;
  bool exact;
};

// Legal layouts: where the records lie.  The damage and the refusals are
// the corpus's (CorpusWalkedOverEverySource below).
std::vector<Case> cases() {
  const Bytes small = grid_field(2, 1, 2).bytes();
  FileImage nine;
  nine.marker(72);
  nine.raw("    DIRG").word(1).raw("    PMET").word(500).word(2).word(1).word(0).word(1).word(0);
  nine.marker(72);
  nine.record({0x3FF0000000000000, 0x4000000000000000});
  // A 400 x 250 field at density 1 is 800 000 bytes of data.
  const Bytes large = grid_field(400, 250, 100000).bytes();
  return {
      {"a field of two values", small, Code::ok, "", 76, 16, 96, true},
      {"a 9-word label record", nine.bytes(), Code::ok, "", 84, 16, 104, true},
      {"a surplus data word", grid_field(2, 1, 3).bytes(), Code::ok, "", 76, 24, 104, false},
      {"a large field", large, Code::ok, "", 76, 800000, 800080, true},
      {"no bytes", {}, Code::end, "", 0, 0, 0, false},
  };
}

TEST(FieldFrame, EverySourceGivesTheSameVerdict) {
  for (const Case& c : cases()) {
    for (Source kind :
         {Source::memory, Source::descriptor, Source::file_ahead, Source::pipe_ahead}) {
      SCOPED_TRACE(std::string(c.what) + ", source " + std::to_string(static_cast<int>(kind)));
      const Framed got = frame_over(kind, c.image);
      EXPECT_EQ(got.code, c.code);
      if (c.code == Code::ok) {
        EXPECT_EQ(got.frame.data_offset, c.data_offset);
        EXPECT_EQ(got.frame.data_bytes, c.data_bytes);
        EXPECT_EQ(got.frame.next, c.next);
        EXPECT_EQ(got.frame.exact(), c.exact);
        EXPECT_TRUE(got.frame.trailer_seen);
      } else {
        EXPECT_EQ(got.field, 1);
        EXPECT_EQ(got.reason, c.reason);
      }
    }
  }
}

TEST(FieldFrame, ALabelComesInMemoryFormAndSized) {
  const Framed got = frame_over(Source::memory, grid_field(400, 250, 100000).bytes());
  ASSERT_EQ(got.code, Code::ok);
  EXPECT_EQ(got.frame.label[0], static_cast<std::int64_t>(0x2020202044495247));  // "GRID    "
  EXPECT_EQ(got.frame.label[4], 400);
  EXPECT_EQ(got.frame.label[5], 250);
  EXPECT_EQ(got.frame.label_bytes, 64);
  EXPECT_EQ(got.frame.size.shape.values, 100000);
  EXPECT_EQ(got.frame.size.data_words, 100000);
}

TEST(FieldFrame, APipeLeavesAFarTrailingMarkerToTheRead) {
  // 2 MiB of data: beyond what a pipe's read-ahead holds.
  const Bytes image = grid_field(512, 512, 262144).bytes();
  const Framed got = frame_over(Source::pipe_ahead, image);
  ASSERT_EQ(got.code, Code::ok);
  EXPECT_FALSE(got.frame.trailer_seen);
  EXPECT_EQ(got.frame.data_bytes, 262144 * 8);
  // A regular file reaches it by position.
  EXPECT_TRUE(frame_over(Source::file_ahead, image).frame.trailer_seen);
  EXPECT_EQ(frame_over(Source::file_ahead, with_u32(image, image.size() - 4, 9)).code,
            Code::damaged);
}

TEST(FieldFrame, AFieldFurtherOnIsNamedInTheDamage) {
  Bytes two = grid_field(2, 1, 2).bytes();
  const Bytes second = grid_field(2, 1, 1).bytes();
  two.insert(two.end(), second.begin(), second.end());
  FieldFrame frame;
  const Status s = frame_field(MemoryBytes(two), 96, 2, "y.fld", frame);
  EXPECT_TRUE(s.is(Code::damaged));
  EXPECT_EQ(s.number(), 2);
  EXPECT_EQ(s.reason(),
            "damaged or truncated field file y.fld: record 2 is incomplete or malformed");
  EXPECT_TRUE(frame_field(MemoryBytes(two), 184, 3, "y.fld", frame).is(Code::end));
}

// The corpus of odd files walked field after field by the framer alone,
// over bytes in memory and over a descriptor read by position.  The framer
// sizes labels but fits no room: a field too large for a reader's arrays
// frames like any other.
TEST(FieldFrame, CorpusWalkedOverEverySource) {
  for (const testing::OddFile& f : testing::odd_files()) {
    const Bytes image(f.bytes.begin(), f.bytes.end());
    const int fd = ::memfd_create("corpus", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    const MemoryBytes memory(image);
    const DescriptorBytes descriptor(fd, static_cast<std::int64_t>(image.size()));
    for (const ByteSource* source :
         {static_cast<const ByteSource*>(&memory), static_cast<const ByteSource*>(&descriptor)}) {
      SCOPED_TRACE(f.name + (source == &memory ? " in memory" : " by descriptor"));
      std::int64_t at = 0;
      std::int64_t field = 1;
      Status s;
      for (;; ++field) {
        FieldFrame frame;
        s = frame_field(*source, at, field, f.name, frame);
        if (!s.ok()) break;
        at = frame.next;
      }
      const testing::Stop stop = testing::passed_over_stop(f, true);
      EXPECT_EQ(s.number(), testing::passed_over_field(f, true));
      EXPECT_EQ(field, testing::passed_over_field(f, true));
      switch (stop) {
        case testing::Stop::end:
          EXPECT_EQ(s.code(), Code::end) << s.reason();
          break;
        case testing::Stop::damaged:
          EXPECT_EQ(s.code(), Code::damaged);
          EXPECT_EQ(s.reason(), testing::damage_reason(f.name, f.field, f.look));
          break;
        case testing::Stop::bad_density:
          EXPECT_EQ(s.code(), Code::bad_density) << s.reason();
          break;
        case testing::Stop::bad_dimensions:
          EXPECT_EQ(s.code(), Code::bad_dimensions) << s.reason();
          break;
        case testing::Stop::too_large:
          ADD_FAILURE() << "the framer fits no room";
          break;
      }
    }
    ::close(fd);
  }
}

}  // namespace
}  // namespace topbin::fieldio
