#include "fieldio/io/record_framing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/field_io.h"
#include "fieldio/suite/nc4to8.h"
#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

// The framing of records on the units of the stream layer: records written
// with write_frame and fields read back through the stream reader's cursor.

namespace topbin::fieldio {
namespace {

using testing::grid;
using testing::label_record;
using testing::marker;
using testing::read_text;
using testing::word;
using testing::write_text;

using namespace topbin::runtime;  // the units the records are framed on

// Writes `words` as one record of binary unit `unit`, counting it, as the
// writers of fields do with each of their records.
Status write_unit_record(std::int64_t unit, std::span<const std::int64_t> words) {
  const Result<int> fd = binary_write_fd(unit);
  if (!fd.ok()) return fd.status();
  const Status status = write_frame(fd.value(), words);
  if (status.ok()) ++record_count(unit);
  return status;
}

// The label words of `l` in file form, as a label record holds them.
std::vector<std::int64_t> file_label(const testing::Label& l) {
  std::vector<std::int64_t> words = {nc4to8(l.kind), l.nstep, nc4to8(l.name), l.level,
                                     l.dim1,         l.dim2,  l.extra,        l.npack};
  flip_label_words(words);
  return words;
}

// Reads the next field of binary unit `unit` that `request` takes: its
// label into ibuf[0..7] and its data words behind it, plain reals into g.
runtime::Result<FieldRead> read_unit_field(std::int64_t unit, std::span<std::int64_t> ibuf,
                                           std::span<double> g = {},
                                           const Request& request = Request{}) {
  return read_field(binary_reader(unit), record_count(unit), request, ibuf,
                    static_cast<std::int64_t>(ibuf.size()) - kLabelWords, g, unit_file_name(unit));
}

// The data words of a field read into ibuf.
std::vector<std::int64_t> data_of(std::span<const std::int64_t> ibuf, std::size_t words) {
  return {ibuf.begin() + kLabelWords,
          ibuf.begin() + kLabelWords + static_cast<std::ptrdiff_t>(words)};
}

// A request that takes no field: every field is passed over.
Request no_field() {
  Request r;
  r.kind = nc4to8("NONE");
  return r;
}

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override { init_streams(); }
  void TearDown() override {
    // Some tests write to files that refuse the writes.
    static_cast<void>(flush_close_all());
    init_streams();
  }
  testing::TempDir dir_{"framing_test"};
  std::string path_ = dir_.file("f");
};

TEST_F(FramingTest, BinaryRecordsRoundTripWithExactFraming) {
  open_unit(1, path_, FileKind::binary);
  std::vector<std::int64_t> a = {1, -2, 0x0102030405060708};
  ASSERT_TRUE(write_unit_record(1, file_label(grid(1, 3, 1, 0))).ok());
  ASSERT_TRUE(write_unit_record(1, a).ok());
  ASSERT_TRUE(write_unit_record(1, file_label(grid(2, 0, 1, 0))).ok());
  ASSERT_TRUE(write_unit_record(1, std::span<const std::int64_t>{}).ok());
  close_unit(1);
  EXPECT_EQ(read_text(path_), label_record(grid(1, 3, 1, 0)) + marker(24) + word(1) +
                                  word(static_cast<std::int64_t>(-2)) + word(0x0102030405060708) +
                                  marker(24) + label_record(grid(2, 0, 1, 0)) + marker(0) +
                                  marker(0));

  open_unit(1, path_, FileKind::binary);
  std::vector<std::int64_t> ibuf(kLabelWords + 3, 0);
  EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::ok);
  EXPECT_EQ(data_of(ibuf, 3), a);
  EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::ok);
  EXPECT_EQ(ibuf[kStep], 2);
  EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::end);
  EXPECT_EQ(runtime::record_count(1), 4);
}

TEST_F(FramingTest, PartialReadSkipsTheSurplus) {
  write_text(path_, label_record(grid(1, 1, 1, 0)) + marker(16) + word(7) + word(8) + marker(16) +
                        label_record(grid(2, 1, 1, 0)) + marker(8) + word(9) + marker(8));
  open_unit(1, path_, FileKind::binary);
  std::vector<std::int64_t> ibuf(kLabelWords + 1, 0);
  EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::ok);
  EXPECT_EQ(ibuf[kLabelWords], 7);
  EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::ok);
  EXPECT_EQ(ibuf[kLabelWords], 9);
  EXPECT_EQ(read_unit_field(1, ibuf, {}, no_field()).status().code(), Code::end);
}

// The data record of a second field, damaged each way, after a whole first
// field: read, and passed over by a request that takes no field.
TEST_F(FramingTest, DamageIsNotEndOfFile) {
  const std::string good =
      label_record(grid(1, 2, 1, 0)) + marker(16) + word(7) + word(8) + marker(16);
  const std::string label = label_record(grid(2, 2, 1, 0));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"stray tail", good + "\x01\x02"},
      {"label without its data record", good + label},
      {"cut inside the lead marker", good + label + marker(16).substr(0, 3)},
      {"cut inside the payload", good + label + marker(16) + word(1)},
      {"cut inside the trailing marker", good + label + marker(16) + word(1) + word(2) + "\x10"},
      {"no trailing marker", good + label + marker(16) + word(1) + word(2)},
      {"unequal markers", good + label + marker(16) + word(1) + word(2) + marker(8)},
      {"shorter than asked", good + label + marker(8) + word(1) + marker(8)},
      {"surplus beyond the end", good + label + marker(0x7FFFFFF0) + word(1) + word(2)},
  };
  for (const Case& c : cases) {
    write_text(path_, c.bytes);
    open_unit(1, path_, FileKind::binary);
    std::vector<std::int64_t> ibuf(kLabelWords + 2, 0);
    EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::ok) << c.what;
    const Status second = read_unit_field(1, ibuf).status();
    EXPECT_EQ(second.code(), Code::damaged) << c.what;
    EXPECT_EQ(second.number(), 2) << c.what;
    close_unit(1);
    open_unit(1, path_, FileKind::binary);
    // A field passed over needs a whole data record of any length.
    const Status passed = read_unit_field(1, ibuf, {}, no_field()).status();
    if (std::string(c.what) == "shorter than asked") {
      EXPECT_EQ(passed.code(), Code::end) << c.what;
    } else {
      EXPECT_EQ(passed.code(), Code::damaged) << c.what;
      EXPECT_EQ(passed.number(), 2) << c.what;
    }
    close_unit(1);
  }
}

TEST_F(FramingTest, RewindThenWriteEndsTheFileAfterTheNewRecords) {
  write_text(path_, std::string(1000, 'x'));
  open_unit(2, path_, FileKind::binary);
  rewind_unit(2);
  std::int64_t w[1] = {42};
  ASSERT_TRUE(write_unit_record(2, w).ok());
  close_unit(2);
  EXPECT_EQ(read_text(path_), marker(8) + word(42) + marker(8));

  // A rewind with no write leaves the old content; truncate_here ends it.
  write_text(path_, std::string(100, 'x'));
  open_unit(2, path_, FileKind::binary);
  rewind_unit(2);
  close_unit(2);
  EXPECT_EQ(read_text(path_).size(), 100u);
  open_unit(2, path_, FileKind::binary);
  rewind_unit(2);
  truncate_here(2);
  close_unit(2);
  EXPECT_EQ(read_text(path_), "");
}

TEST_F(FramingTest, WriteToAFullDeviceIsReported) {
  open_unit(2, "/dev/full", FileKind::binary);
  std::int64_t w[1] = {1};
  const Status written = write_unit_record(2, w);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.error(), ENOSPC);
}

TEST_F(FramingTest, UnhandledFailuresStopWithADiagnostic) {
  EXPECT_EXIT((void)binary_reader(1), ::testing::ExitedWithCode(kExitStreamFailure),
              "unit 1 is not bound to a file: no file was named");
  EXPECT_EXIT(open_unit(1, dir_.path(), FileKind::binary),
              ::testing::ExitedWithCode(kExitStreamFailure),
              "cannot open file .*framing_test.* on unit 1: Is a directory");
  EXPECT_EXIT(open_unit(1, dir_.file("missing/f"), FileKind::binary),
              ::testing::ExitedWithCode(kExitStreamFailure), "cannot open file .*missing/f");
  EXPECT_EXIT(conversion_failure(5, "12A"), ::testing::ExitedWithCode(kExitConversion),
              "input conversion error on unit 5.*12A");
  EXPECT_EXIT(conversion_failure(5, "  12\r"), ::testing::ExitedWithCode(kExitConversion),
              "not a number: \"  12\\\\r\"\n$");
}

TEST_F(FramingTest, PipeIsReadInPiecesAndRewindAtStartIsHarmless) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string bytes = label_record(grid(1, 2, 1, 0)) + marker(16) + word(5) + word(6) + marker(16) +
                      label_record(grid(2, 1, 1, 0)) + marker(8) + word(1);
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  std::string name = "/dev/fd/" + std::to_string(fds[0]);
  open_unit(1, name, FileKind::binary);
  rewind_unit(1);
  std::vector<std::int64_t> ibuf(kLabelWords + 2, 0);
  EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::ok);
  EXPECT_EQ(ibuf[kLabelWords + 1], 6);
  EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::damaged);
  EXPECT_EXIT(rewind_unit(1), ::testing::ExitedWithCode(kExitStreamFailure), "cannot rewind");
  close_unit(1);
  close(fds[0]);
}

// Writes `bytes` into a pipe from a child process; returns the reading end.
int pipe_of(const std::string& bytes, pid_t& child) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  child = fork();
  if (child == 0) {
    close(fds[0]);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(1);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  return fds[0];
}

// A data record larger than a pipe's read-ahead, whose trailing marker the
// framer cannot reach: it is checked on the way past the record, whether
// the field is read or passed over.
TEST_F(FramingTest, TrailingMarkerBeyondThePipesReadAheadIsChecked) {
  const std::int64_t words = 300000;
  std::string data;
  for (std::int64_t k = 0; k < words; ++k) data += word(k);
  const std::string lead = label_record(grid(1, words, 1, 0)) + marker(8 * words) + data;
  const std::string next = label_record(grid(2, 1, 1, 0)) + marker(8) + word(9) + marker(8);
  std::vector<std::int64_t> ibuf(kLabelWords + words, 0);
  for (const bool equal : {true, false}) {
    const std::string bytes = lead + marker(equal ? 8 * words : 8) + next;
    for (const bool taken : {true, false}) {
      pid_t child = 0;
      const int fd = pipe_of(bytes, child);
      ASSERT_GE(fd, 0);
      open_unit(1, "/dev/fd/" + std::to_string(fd), FileKind::binary);
      Request request;
      if (!taken) request.nstep = 2;
      const Status read = read_unit_field(1, ibuf, {}, request).status();
      if (equal) {
        EXPECT_EQ(read.code(), Code::ok) << taken;
        EXPECT_EQ(ibuf[kStep], taken ? 1 : 2);
        if (taken) {
          EXPECT_EQ(ibuf[kLabelWords + words - 1], words - 1);
          EXPECT_EQ(read_unit_field(1, ibuf).status().code(), Code::ok);
        }
        EXPECT_EQ(ibuf[kLabelWords], 9);
      } else {
        EXPECT_EQ(read.code(), Code::damaged) << taken;
        EXPECT_EQ(read.number(), 1) << taken;
      }
      close_unit(1);
      close(fd);
      int status = 0;
      waitpid(child, &status, 0);
    }
  }
}

// Fields whose data records have every size from a word to more than the
// read buffer, so that records start and end on both sides of its
// boundaries, read whole, in part (the label asks for the head of the
// record only) and as reals.  The same bytes through a pipe, which arrive
// in pieces and cannot seek, must give the same words.
TEST_F(FramingTest, RecordsOfEverySizeReadWholeFromFileAndPipe) {
  const std::size_t sizes[] = {1, 511, 512, 513, 3000, 70000, 300000, 7, 262145, 2};
  std::string bytes;
  std::vector<std::vector<std::int64_t>> records;
  std::int64_t next = 1;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::size_t n = sizes[i];
    std::vector<std::int64_t> r(n);
    for (auto& w : r) w = next++ * 0x10001;
    // Words, reals (density 1) or the head of the record only.
    const auto asked = static_cast<std::int64_t>(i % 3 == 2 ? n / 2 : n);
    bytes += label_record(grid(static_cast<std::int64_t>(i), asked, 1, i % 3 == 1 ? 1 : 0));
    bytes += marker(static_cast<std::uint32_t>(8 * n));
    for (auto w : r) bytes += word(w);
    bytes += marker(static_cast<std::uint32_t>(8 * n));
    records.push_back(std::move(r));
  }
  write_text(path_, bytes);

  auto read_all = [&](const std::string& name, const char* how) {
    open_unit(1, name, FileKind::binary);
    std::vector<std::int64_t> ibuf(kLabelWords + 300000, 0);
    std::vector<double> reals(300000);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::vector<std::int64_t>& want = records[i];
      const runtime::Result<FieldRead> read = read_unit_field(1, ibuf, reals);
      ASSERT_EQ(read.status().code(), Code::ok) << how << " record " << i;
      if (i % 3 == 2) {
        // Only the head of the record: the rest is passed over.
        const std::vector<std::int64_t> head = data_of(ibuf, want.size() / 2);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), want.begin())) << how << " record " << i;
      } else if (i % 3 == 1) {
        ASSERT_TRUE(read->direct) << how << " record " << i;
        for (std::size_t k = 0; k < want.size(); ++k) {
          ASSERT_EQ(std::bit_cast<std::int64_t>(reals[k]), want[k]) << how << " record " << i;
        }
      } else {
        EXPECT_EQ(data_of(ibuf, want.size()), want) << how << " record " << i;
      }
    }
    EXPECT_EQ(read_unit_field(1, ibuf, {}, no_field()).status().code(), Code::end) << how;
    close_unit(1);
  };
  read_all(path_, "file");

  pid_t child = 0;
  const int fd = pipe_of(bytes, child);
  ASSERT_GE(fd, 0);
  read_all("/dev/fd/" + std::to_string(fd), "pipe");
  close(fd);
  int status = 0;
  waitpid(child, &status, 0);
}

// After reading, a write lands at the logical position, not where the
// read-ahead left the descriptor; reading goes on after it.
TEST_F(FramingTest, WriteAfterReadLandsAfterTheRecordsRead) {
  const auto field = [](std::int64_t step, std::int64_t w) {
    return label_record(grid(step, 1, 1, 0)) + marker(8) + word(w) + marker(8);
  };
  write_text(path_, field(1, 1) + field(2, 2) + field(3, 3));
  open_unit(2, path_, FileKind::binary);
  std::vector<std::int64_t> ibuf(kLabelWords + 1, 0);
  ASSERT_EQ(read_unit_field(2, ibuf).status().code(), Code::ok);
  EXPECT_EQ(ibuf[kLabelWords], 1);
  std::int64_t w[1] = {9};
  ASSERT_TRUE(write_unit_record(2, file_label(grid(2, 1, 1, 0))).ok());
  ASSERT_TRUE(write_unit_record(2, w).ok());
  ASSERT_EQ(read_unit_field(2, ibuf).status().code(), Code::ok);
  EXPECT_EQ(ibuf[kLabelWords], 3);
  truncate_here(2);
  close_unit(2);
  EXPECT_EQ(read_text(path_), field(1, 1) + field(2, 9) + field(3, 3));
}

}  // namespace
}  // namespace topbin::fieldio
