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

#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using testing::marker;
using testing::read_text;
using testing::word;
using testing::write_text;

using namespace topbin::runtime;  // the units the records are framed on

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
  ASSERT_TRUE(write_record(1, a).ok());
  ASSERT_TRUE(write_record(1, std::span<const std::int64_t>{}).ok());
  close_unit(1);
  EXPECT_EQ(read_text(path_), marker(24) + word(1) + word(static_cast<std::uint64_t>(-2)) +
                                  word(0x0102030405060708) + marker(24) + marker(0) + marker(0));

  open_unit(1, path_, FileKind::binary);
  std::vector<std::int64_t> back(3, 0);
  EXPECT_EQ(read_record(1, back).code(), Code::ok);
  EXPECT_EQ(back, a);
  EXPECT_EQ(read_record(1, std::span<std::int64_t>{}).code(), Code::ok);
  EXPECT_EQ(read_record(1, back).code(), Code::end);
  EXPECT_EQ(runtime::record_count(1), 2);
}

TEST_F(FramingTest, PartialReadSkipsTheSurplus) {
  write_text(path_, marker(16) + word(7) + word(8) + marker(16) + marker(8) + word(9) + marker(8));
  open_unit(1, path_, FileKind::binary);
  std::int64_t one[1] = {0};
  EXPECT_EQ(read_record(1, one).code(), Code::ok);
  EXPECT_EQ(one[0], 7);
  EXPECT_EQ(read_record(1, one).code(), Code::ok);
  EXPECT_EQ(one[0], 9);
  EXPECT_EQ(skip_record(1).code(), Code::end);
}

TEST_F(FramingTest, DamageIsNotEndOfFile) {
  const std::string good = marker(16) + word(7) + word(8) + marker(16);
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t words;
  } cases[] = {
      {"stray tail", good + "\x01\x02", 2},
      {"cut inside the lead marker", good + marker(16).substr(0, 3), 2},
      {"cut inside the payload", good + marker(16) + word(1), 2},
      {"cut inside the trailing marker", good + marker(16) + word(1) + word(2) + "\x10", 2},
      {"no trailing marker", good + marker(16) + word(1) + word(2), 2},
      {"unequal markers", good + marker(16) + word(1) + word(2) + marker(8), 2},
      {"shorter than asked", good + marker(8) + word(1) + marker(8), 2},
      {"surplus beyond the end", good + marker(0x7FFFFFF0) + word(1) + word(2), 2},
  };
  for (const Case& c : cases) {
    write_text(path_, c.bytes);
    open_unit(1, path_, FileKind::binary);
    std::vector<std::int64_t> buf(c.words);
    EXPECT_EQ(read_record(1, buf).code(), Code::ok) << c.what;
    EXPECT_EQ(read_record(1, buf).code(), Code::damaged) << c.what;
    close_unit(1);
    open_unit(1, path_, FileKind::binary);
    EXPECT_EQ(skip_record(1).code(), Code::ok) << c.what;
    if (std::string(c.what) != "shorter than asked") {
      EXPECT_EQ(skip_record(1).code(), Code::damaged) << c.what;
    }
    close_unit(1);
  }
}

TEST_F(FramingTest, RewindThenWriteEndsTheFileAfterTheNewRecords) {
  write_text(path_, std::string(1000, 'x'));
  open_unit(2, path_, FileKind::binary);
  rewind_unit(2);
  std::int64_t w[1] = {42};
  ASSERT_TRUE(write_record(2, w).ok());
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
  const Status written = write_record(2, w);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.error(), ENOSPC);
}

TEST_F(FramingTest, UnhandledFailuresStopWithADiagnostic) {
  EXPECT_EXIT((void)read_record(1, std::span<std::int64_t>{}),
              ::testing::ExitedWithCode(kExitStreamFailure),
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
  std::string bytes = marker(16) + word(5) + word(6) + marker(16) + marker(8) + word(1);
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  std::string name = "/dev/fd/" + std::to_string(fds[0]);
  open_unit(1, name, FileKind::binary);
  rewind_unit(1);
  std::int64_t two[2] = {0, 0};
  EXPECT_EQ(read_record(1, two).code(), Code::ok);
  EXPECT_EQ(two[1], 6);
  EXPECT_EQ(read_record(1, std::span<std::int64_t>(two, 1)).code(), Code::damaged);
  EXPECT_EXIT(rewind_unit(1), ::testing::ExitedWithCode(kExitStreamFailure), "cannot rewind");
  close_unit(1);
  close(fds[0]);
}

// Records of every size from a word to more than the read buffer, so that
// records start and end on both sides of its boundaries, read whole, in
// part and as reals.  The same bytes through a pipe, which arrive in pieces
// and cannot seek, must give the same words.
TEST_F(FramingTest, RecordsOfEverySizeReadWholeFromFileAndPipe) {
  const std::size_t sizes[] = {1, 511, 512, 513, 3000, 70000, 300000, 7, 262145, 2};
  std::string bytes;
  std::vector<std::vector<std::int64_t>> records;
  std::int64_t next = 1;
  for (std::size_t n : sizes) {
    std::vector<std::int64_t> r(n);
    for (auto& w : r) w = next++ * 0x10001;
    bytes += marker(static_cast<std::uint32_t>(8 * n));
    for (auto w : r) bytes += word(static_cast<std::uint64_t>(w));
    bytes += marker(static_cast<std::uint32_t>(8 * n));
    records.push_back(std::move(r));
  }
  write_text(path_, bytes);

  auto read_all = [&](const std::string& name, const char* how) {
    open_unit(1, name, FileKind::binary);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::vector<std::int64_t>& want = records[i];
      if (i % 3 == 2) {
        // Only the head of the record: the rest is passed over.
        std::vector<std::int64_t> head(want.size() / 2);
        ASSERT_EQ(read_record(1, head).code(), Code::ok) << how << " record " << i;
        EXPECT_TRUE(std::equal(head.begin(), head.end(), want.begin())) << how << " record " << i;
      } else if (i % 3 == 1) {
        std::vector<double> reals(want.size());
        ASSERT_EQ(read_record(1, reals).code(), Code::ok) << how << " record " << i;
        for (std::size_t k = 0; k < want.size(); ++k) {
          ASSERT_EQ(std::bit_cast<std::int64_t>(reals[k]), want[k]) << how << " record " << i;
        }
      } else {
        std::vector<std::int64_t> got(want.size());
        ASSERT_EQ(read_record(1, got).code(), Code::ok) << how << " record " << i;
        EXPECT_EQ(got, want) << how << " record " << i;
      }
    }
    EXPECT_EQ(skip_record(1).code(), Code::end) << how;
    close_unit(1);
  };
  read_all(path_, "file");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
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
  read_all("/dev/fd/" + std::to_string(fds[0]), "pipe");
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
}

// After reading, a write lands at the logical position, not where the
// read-ahead left the descriptor; reading goes on after it.
TEST_F(FramingTest, WriteAfterReadLandsAfterTheRecordsRead) {
  write_text(path_, marker(8) + word(1) + marker(8) + marker(8) + word(2) + marker(8) + marker(8) +
                        word(3) + marker(8));
  open_unit(2, path_, FileKind::binary);
  std::int64_t w[1] = {0};
  ASSERT_EQ(read_record(2, w).code(), Code::ok);
  EXPECT_EQ(w[0], 1);
  w[0] = 9;
  ASSERT_TRUE(write_record(2, w).ok());
  ASSERT_EQ(read_record(2, w).code(), Code::ok);
  EXPECT_EQ(w[0], 3);
  truncate_here(2);
  close_unit(2);
  EXPECT_EQ(read_text(path_), marker(8) + word(1) + marker(8) + marker(8) + word(9) + marker(8) +
                                  marker(8) + word(3) + marker(8));
}

}  // namespace
}  // namespace topbin::fieldio
