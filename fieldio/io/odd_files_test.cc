// The corpus of odd field files (testing/odd_files.h) replayed by every
// reader of the layer: the sequential reader over a regular file and over a
// pipe, the index by position, and the split reader with the sequential
// reader taking over at the first field it declines.  Each must stop where
// the corpus says, for the reason it says, having read every field before.
#include "testing/odd_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fieldio/format/field_frame.h"
#include "fieldio/format/field_room.h"
#include "fieldio/format/layout.h"
#include "fieldio/format/point_split.h"
#include "fieldio/io/field_file.h"
#include "fieldio/io/field_io.h"
#include "fieldio/io/field_place.h"
#include "fieldio/io/file_bytes.h"
#include "fieldio/io/indexed_file.h"
#include "fieldio/io/split_field.h"
#include "runtime/descriptor_io.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using runtime::Status;
using testing::OddFile;
using testing::Stop;

// Where and why a reader stopped, and what it read before.
struct Seen {
  Code code = Code::ok;
  std::int64_t field = 0;
  std::string reason;
  std::int64_t fields_read = 0;
  std::int64_t fields_split = 0;  // of those, read in pieces by the split reader
};

Code code_of(Stop stop) {
  switch (stop) {
    case Stop::end:
      return Code::end;
    case Stop::damaged:
      return Code::damaged;
    case Stop::too_large:
      return Code::too_large;
    case Stop::bad_density:
      return Code::bad_density;
    case Stop::bad_dimensions:
      return Code::bad_dimensions;
  }
  return Code::ok;
}

void stopped(Seen& seen, const Status& s) {
  seen.code = s.code();
  seen.field = s.number();
  seen.reason = s.reason();
}

// The corpus written once into a directory of its own.
const testing::TempDir& corpus_dir() {
  static const testing::TempDir* dir = [] {
    auto* d = new testing::TempDir("odd_files");
    std::string error;
    if (!testing::write_odd_files(d->path(), error)) ADD_FAILURE() << error;
    return d;
  }();
  return *dir;
}

int open_corpus_file(const OddFile& f) {
  const int fd = ::open(corpus_dir().file(f.name).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << f.name;
  return fd;
}

// FieldReader over `fd`, its arrays sized as the programs size theirs.
Seen by_field_reader(int fd, const std::string& name) {
  FieldReader reader(fd, name);
  std::vector<double> values(static_cast<std::size_t>(reader.capacity()));
  Seen seen;
  for (;;) {
    std::array<std::int64_t, kLabelWords> label{};
    const runtime::Result<FieldValues> got = reader.next(label, values);
    if (!got.ok()) {
      stopped(seen, got.status());
      return seen;
    }
    ++seen.fields_read;
  }
}

Seen stream_from_file(const OddFile& f) {
  const int fd = open_corpus_file(f);
  const Seen seen = by_field_reader(fd, f.name);
  ::close(fd);
  return seen;
}

Seen stream_from_pipe(const OddFile& f) {
  // The reader stops at the damage, possibly before the writer is done.
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&f, out = fds[1]] {
    std::size_t done = 0;
    while (done < f.bytes.size()) {
      const ssize_t n = ::write(out, f.bytes.data() + done, f.bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(out);
  });
  const Seen seen = by_field_reader(fds[0], f.name);
  ::close(fds[0]);
  writer.join();
  return seen;
}

// The index by position: every field located (locate_field) and read by
// position (read_field_at) through an IndexedFile.
Seen positioned(const OddFile& f) {
  runtime::Result<std::unique_ptr<IndexedFile>> file = IndexedFile::adopt(open_corpus_file(f));
  Seen seen;
  if (!file.ok()) {
    ADD_FAILURE() << f.name << ": " << file.status().reason();
    return seen;
  }
  const Status walked = file.value()->read([&](const ByteSource& source) {
    const std::int64_t room = first_field_room(source);
    std::vector<std::int64_t> buffer(static_cast<std::size_t>(room));
    std::vector<double> values(static_cast<std::size_t>(room));
    std::int64_t at = 0;
    for (std::int64_t field = 1;; ++field) {
      FieldFrame place;
      const Status s = locate_field(source, at, field, room, room, f.name, place);
      if (!s.ok()) return s;
      const Status read =
          read_field_at(source, place.label, place.data_offset, buffer, values, field, f.name);
      if (!read.ok()) return read;
      ++seen.fields_read;
      at = place.next;
    }
  });
  stopped(seen, walked);
  return seen;
}

// As the two threads read: fields of the first field's size are planned
// (plan_split_field) and read in four pieces each (read_split_piece) up to
// the first field the planner declines; the sequential reader (read_field)
// reads on from there and reports whatever it finds.
Seen split(const OddFile& f) {
  const int fd = open_corpus_file(f);
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  const DescriptorBytes source(fd, st.st_size);
  const std::int64_t room = first_field_room(source);
  FieldFrame first;
  const std::int64_t values =
      frame_field(source, 0, 1, f.name, first).ok() ? first.size.shape.values : 0;
  std::vector<double> g(static_cast<std::size_t>(room));
  std::vector<std::int64_t> ibuf(static_cast<std::size_t>(kLabelWords + room));
  Seen seen;
  std::int64_t offset = 0;
  if (values >= kSplitMinValues) {
    const PointSplit pieces(values, (values + 3) / 4);
    std::vector<std::int64_t> data(static_cast<std::size_t>(pieces.data_words_needed()));
    std::array<std::int64_t, kLabelWords> label{};
    SplitField planned;
    while (plan_split_field(fd, offset, values, room, label, planned).ok()) {
      for (std::int64_t p = 0; p < pieces.pieces(); ++p) {
        EXPECT_TRUE(read_split_piece(planned, pieces, p, data, g).ok()) << f.name << " piece " << p;
      }
      offset = planned.end_offset;
      ++seen.fields_split;
    }
  }
  seen.fields_read = seen.fields_split;
  EXPECT_EQ(::lseek(fd, offset, SEEK_SET), offset);
  runtime::DescriptorReader reader(fd, true);
  std::int64_t records = 2 * seen.fields_split;
  for (;;) {
    const runtime::Result<FieldRead> read =
        read_field(reader, records, Request{}, ibuf, room, g, f.name);
    if (!read.ok()) {
      stopped(seen, read.status());
      break;
    }
    ++seen.fields_read;
  }
  ::close(fd);
  return seen;
}

struct Reader {
  const char* name;
  Seen (*read)(const OddFile&);
};

void PrintTo(const Reader& reader, std::ostream* os) { *os << reader.name; }

const Reader kReaders[] = {
    {"StreamFromFile", stream_from_file},
    {"StreamFromPipe", stream_from_pipe},
    {"Positioned", positioned},
    {"Split", split},
};

class OddFiles : public ::testing::TestWithParam<Reader> {};

TEST_P(OddFiles, EveryFileStopsWhereTheCorpusSays) {
  for (const OddFile& f : testing::odd_files()) {
    SCOPED_TRACE(f.name);
    const Seen seen = GetParam().read(f);
    EXPECT_EQ(seen.code, code_of(f.stop)) << seen.reason;
    EXPECT_EQ(seen.field, f.field);
    EXPECT_EQ(seen.fields_read, f.field - 1);
    if (f.stop == Stop::damaged) {
      EXPECT_EQ(seen.reason, testing::damage_reason(f.name, f.field, f.look));
    } else if (f.stop == Stop::end) {
      EXPECT_EQ(seen.reason, "");
    } else {
      EXPECT_NE(seen.reason, "");
    }
  }
}

// The split reader takes in pieces every field of a file of equal large
// fields up to the first one that is damaged, refused or of another size,
// and never that one.
TEST(OddFiles, TheSplitReaderTakesTheWholeFieldsBeforeTheFirstBadOne) {
  for (const OddFile& f : testing::odd_files()) {
    if (!f.splits) continue;
    SCOPED_TRACE(f.name);
    const Seen seen = split(f);
    EXPECT_GE(seen.fields_split, 1);
    EXPECT_LT(seen.fields_split, f.field);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, OddFiles, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace topbin::fieldio
