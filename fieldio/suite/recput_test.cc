/*
 * Checks the bytes recput leaves in a file and the way a run ends when it cannot write them.
 * buffer_of builds a label of eight words followed by data, write_one sends it through unit 2 to a
 * temporary file and returns that file's bytes, and the tests compare whole files or slices at
 * fixed offsets. The death tests make the failing call in a child process; the parent then checks
 * the exit code, the listing lines the child printed and what is left in the file.
 */
#include "fieldio/suite/recput.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <vector>

#include "fieldio/suite/nc4to8.h"
#include "runtime/test_support.h"
#include "runtime/unit_table.h"
#include "runtime/xit.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using testing::Bytes;
using testing::bytes_of;

// The label words go in the order kind, nstep, name, level, dim1, dim2, extra, npack, so the kind
// is ibuf[0], the name ibuf[2] and data starts at ibuf[8]. The length of data is not compared with
// dim1 * dim2, which lets a test build a buffer shorter than its label says.
std::vector<std::int64_t> buffer_of(const char* kind, std::int64_t nstep, const char* name,
                                    std::int64_t level, std::int64_t dim1, std::int64_t dim2,
                                    std::int64_t extra, std::int64_t npack,
                                    std::vector<std::int64_t> data) {
  std::vector<std::int64_t> ibuf = {nc4to8(kind), nstep, nc4to8(name), level,
                                    dim1,         dim2,  extra,        npack};
  ibuf.insert(ibuf.end(), data.begin(), data.end());
  return ibuf;
}

// The unit is closed before the file is read back, so the bytes compared are those of a finished
// file. ibuf comes by reference so that a caller can compare its words before and after the write.
Bytes write_one(std::vector<std::int64_t>& ibuf) {
  const std::string path = testing::temp_path("recput");
  runtime::open_unit(2, path, runtime::FileKind::binary);
  recput(2, ibuf);
  runtime::close_unit(2);
  return testing::read_file(path);
}

// Offsets count from the start of the file: the label record fills bytes 0 to 71 (marker, 64
// bytes, marker), the data record's opening marker is at 72 and its first word at 76. from + count
// must not pass the end of b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(Recput, LabelRecordAndEmptyDataRecordOnDisk) {
  auto ibuf = buffer_of("GRID", 5, "TEMP", 500, 0, 0, 0, 0, {});
  const Bytes bytes = write_one(ibuf);
  const Bytes expected = bytes_of({
      0x40, 0x00, 0x00, 0x00,                          // marker 64
      0x20, 0x20, 0x20, 0x20, 0x44, 0x49, 0x52, 0x47,  // "GRID", file form
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // nstep 5
      0x20, 0x20, 0x20, 0x20, 0x50, 0x4D, 0x45, 0x54,  // "TEMP", file form
      0xF4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // level 500
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // dim1
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // dim2
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // extra
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // npack
      0x40, 0x00, 0x00, 0x00,                          // marker 64
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // empty data record
  });
  EXPECT_EQ(bytes, expected);
  // The file holds these two words in another byte order than memory, yet the caller's buffer must
  // still hold the memory form after the write.
  EXPECT_EQ(ibuf[0], nc4to8("GRID"));
  EXPECT_EQ(ibuf[2], nc4to8("TEMP"));
}

TEST(Recput, KindsInFileFormAndWordsAsInMemory) {
  // "SPEC", 1 x 1 (two values), density -2 stays -2: three header words and
  // one code word.
  auto spectral = buffer_of("SPEC", -1, "VORT", -1, 1, 1, 0, -2, {1, 2, 3, 0x0102030405060708});
  const Bytes bytes = write_one(spectral);
  ASSERT_EQ(bytes.size(), 72u + 8 + 32);
  // Label word i starts at byte 4 + 8 * i, so 4 is the kind, 12 is nstep and 60 is npack (word 7).
  EXPECT_EQ(slice(bytes, 4, 8), bytes_of({0x20, 0x20, 0x20, 0x20, 0x43, 0x45, 0x50, 0x53}));
  EXPECT_EQ(slice(bytes, 12, 8), bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slice(bytes, 60, 8), bytes_of({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(slice(bytes, 72, 4), bytes_of({0x20, 0x00, 0x00, 0x00}));
  EXPECT_EQ(slice(bytes, 76, 8), bytes_of({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // The fourth data word, at 76 + 3 * 8. Its eight bytes all differ, so a swap of bytes or of
  // 32-bit halves would show.
  EXPECT_EQ(slice(bytes, 100, 8), bytes_of({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(slice(bytes, 108, 4), bytes_of({0x20, 0x00, 0x00, 0x00}));
}

TEST(Recput, TextRecordsReversedOnDiskAndBufferUnchanged) {
  // Memory form of "ABCDEFGH" and "IJKLMNOP": the characters in byte order.
  const std::int64_t abcdefgh = 0x4847464544434241;
  const std::int64_t ijklmnop = 0x504F4E4D4C4B4A49;
  struct Case {
    const char* kind;
    std::int64_t dim1, npack;
    std::size_t words;
  };
  // The LABL case has dim1 0 and still expects ten words on disk, so its length does not come from
  // the dimensions. The two CHAR cases expect the same record at npack 1 and 0.
  const Case cases[] = {{"CHAR", 2, 1, 2}, {"CHAR", 2, 0, 2}, {"LABL", 0, 1, 10}};
  for (const Case& c : cases) {
    std::vector<std::int64_t> data(c.words, ijklmnop);
    // The first word differs from the rest, so the checks of the first and last words on disk
    // cannot be met by one repeated word.
    data[0] = abcdefgh;
    auto ibuf = buffer_of(c.kind, 1, "TEXT", 0, c.dim1, 1, 0, c.npack, data);
    const auto before = ibuf;
    const Bytes bytes = write_one(ibuf);
    EXPECT_EQ(ibuf, before) << c.kind;
    ASSERT_EQ(bytes.size(), 80u + 8 * c.words) << c.kind;
    EXPECT_EQ(slice(bytes, 76, 8), bytes_of({'H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'}));
    // The last word starts at byte 84 for two words and at 148 for ten.
    EXPECT_EQ(slice(bytes, 76 + 8 * (c.words - 1), 8),
              bytes_of({'P', 'O', 'N', 'M', 'L', 'K', 'J', 'I'}));
  }
  // LABL kind on disk: four blanks, then "LBAL".
  auto labl = buffer_of("LABL", 1, "TEXT", 0, 0, 0, 0, 1, std::vector<std::int64_t>(10, 0));
  EXPECT_EQ(slice(write_one(labl), 4, 8),
            bytes_of({0x20, 0x20, 0x20, 0x20, 0x4C, 0x42, 0x41, 0x4C}));
}

TEST(RecputDeathTest, DataLongerThanTheBufferIsRefused) {
  const runtime::PrintedLines printed;
  const std::string field = testing::temp_path("recput_field");
  // The label asks for 10 x 1 values at npack 0 but only nine data words follow; the listing line
  // ends with that 9.
  auto ibuf = buffer_of("GRID", 3, "TEMP", 850, 10, 1, 0, 0, std::vector<std::int64_t>(9, 0));
  EXPECT_EXIT(
      {
        printed.capture();
        runtime::open_unit(2, field, runtime::FileKind::binary);
        recput(2, ibuf);
      },
      ::testing::ExitedWithCode(134), "");
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "0GRID         3  TEMP   850    10     1     0     0      BUFFER IS TOO SMALL     9");
  EXPECT_EQ(lines[1], runtime::termination_line("RECPUT", -3));
  // The unit was opened, so the file exists, but no label is left in it without its data.
  EXPECT_TRUE(testing::read_file(field).empty());
}

TEST(RecputDeathTest, LabelWriteFailure) {
  const runtime::PrintedLines printed;
  // On Linux /dev/full can be opened but refuses writes with "No space left on device", so the
  // label, the first record written, already fails. The termination code tells the failures apart:
  // -1 for the label, -2 for the data, -3 for a short buffer.
  auto ibuf = buffer_of("GRID", 3, "TEMP", 850, 1, 1, 0, 0, {7});
  EXPECT_EXIT(
      {
        printed.capture();
        runtime::open_unit(2, "/dev/full", runtime::FileKind::binary);
        recput(2, ibuf);
      },
      ::testing::ExitedWithCode(134),
      "RECPUT -1: the output field file /dev/full could not be written: No space left on device");
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], runtime::termination_line("RECPUT", -1));
}

TEST(RecputDeathTest, DataWriteFailureCutsTheLabelBack) {
  const runtime::PrintedLines printed;
  const std::string field = testing::temp_path("recput_field");
  // 20 data words (168 bytes with markers) do not fit under a 200-byte file
  // size limit after the 72-byte label; the listing line does.  The label
  // record written goes again: the file holds no part of the field.
  auto ibuf = buffer_of("GRID", 3, "TEMP", 850, 20, 1, 0, 0, std::vector<std::int64_t>(20, 1));
  // Passing the file size limit raises SIGXFSZ, which by default kills the process; with the
  // signal ignored, the write fails with "File too large" and recput can react. Signal and limit
  // are set inside the child, so the test process keeps its own.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = 200;
        limit.rlim_max = 200;
        setrlimit(RLIMIT_FSIZE, &limit);
        printed.capture();
        runtime::open_unit(2, field, runtime::FileKind::binary);
        recput(2, ibuf);
      },
      ::testing::ExitedWithCode(134), "could not be written: File too large; it is left empty");
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], runtime::termination_line("RECPUT", -2));
  EXPECT_TRUE(testing::read_file(field).empty());
}

}  // namespace
}  // namespace topbin::fieldio
