/*
 * Checks what a file is taken for from its first bytes or, for a directory, from its entries, and
 * how the answer reaches the user. Small byte strings built by the helpers are written to a
 * temporary directory, opened and looked at, and the result is compared with the expected
 * FileLook. The later tests pin the words of the hints, then read damaged files through
 * recget_field and match the message and exit status that stop_if_damaged leaves.
 */
#include "fieldio/format/file_look.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

#include "fieldio/io/file_bytes.h"
#include "fieldio/suite/recget.h"
#include "runtime/exit_status.h"
#include "runtime/unit_table.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using testing::data_record;
using testing::field1;
using testing::grid;
using testing::label_record;
using testing::marker;
using testing::word;

// A length marker as a big-endian machine writes it.
std::string be_marker(std::uint32_t n) {
  // The most significant byte goes first, so 64 becomes 00 00 00 40. Read little-endian that is
  // 0x40000000, a payload far past the end of these small files, which is why only the big-endian
  // reading frames.
  return {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
          static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

// A record framed by big-endian markers around `payload`.
std::string be_record(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  return be_marker(n) + payload + be_marker(n);
}

// Words holding 1 to `count`. Only their total length matters to the look, which checks the
// markers and the payload size and not the label's contents.
std::string words(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += word(i + 1);
  return s;
}

const std::string kGzipStart = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03";

class FileLookTest : public ::testing::Test {
 protected:
  // Each call writes the same name, so the cases rely on write() replacing the whole file: a
  // two-byte case follows a longer one.
  FileLook look(const std::string& bytes) {
    dir_.write("f", bytes);
    const int fd = ::open(dir_.file("f").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    const FileLook l = look_of_file(fd);
    ::close(fd);
    return l;
  }
  testing::TempDir dir_{"file_look_test"};
};

TEST_F(FileLookTest, TellsOtherFormatsFromTheirFirstBytes) {
  const std::string field = field1(grid(1, 2, 1, 1), {1.0, 2.0});
  // The big-endian rows vary one condition at a time: 7 words are 56 bytes, under the 64 of a
  // label, and 8 words plus "abcd" are 68, not a multiple of 8. Rows with a cut or short data
  // record keep their verdict because only the first record is examined. Strings with embedded
  // NULs are given an explicit length, as a plain literal would end at the first NUL.
  const struct {
    const char* what;
    std::string bytes;
    FileLook want;
  } cases[] = {
      {"gzip header", kGzipStart + "rest", FileLook::gzip},
      {"gzip magic alone", "\x1f\x8b", FileLook::gzip},
      {"first magic byte alone", "\x1f", FileLook::unknown},
      {"empty file", "", FileLook::unknown},
      {"other bytes", "hello, world\n", FileLook::unknown},
      {"big-endian field", be_record(words(8)) + be_record(words(2)), FileLook::big_endian},
      {"big-endian label of 9 words", be_record(words(9)), FileLook::big_endian},
      {"big-endian label, data record cut", be_record(words(8)) + be_marker(16) + word(1),
       FileLook::big_endian},
      {"big-endian markers that differ", be_marker(64) + words(8) + be_marker(72),
       FileLook::unknown},
      {"big-endian label cut short", be_marker(64) + words(7), FileLook::unknown},
      {"big-endian record shorter than a label", be_record(words(7)), FileLook::unknown},
      {"big-endian record of part words", be_record(words(8) + "abcd"), FileLook::unknown},
      // Field files as written here: whole, and with damage after the label.
      {"little-endian field", field + field, FileLook::unknown},
      {"little-endian, data record cut", label_record(grid(1, 2, 1, 1)) + marker(16) + word(1),
       FileLook::unknown},
      {"little-endian, data record short", label_record(grid(1, 2, 1, 1)) + data_record({5}),
       FileLook::unknown},
      // NetCDF's classic formats, versions 1, 2 and 5, and HDF5 (NetCDF-4).
      {"NetCDF classic", std::string("CDF\x01\0\0\0\0", 8), FileLook::netcdf},
      {"NetCDF 64-bit offsets", std::string("CDF\x02\0\0\0\x03", 8), FileLook::netcdf},
      {"NetCDF 64-bit data", std::string("CDF\x05", 4), FileLook::netcdf},
      {"NetCDF of another version", std::string("CDF\x03\0\0\0\0", 8), FileLook::unknown},
      {"NetCDF magic cut", "CDF", FileLook::unknown},
      {"HDF5 signature", std::string("\x89HDF\r\n\x1a\n\0\0", 10), FileLook::hdf5},
      {"HDF5 signature cut", std::string("\x89HDF\r\n\x1a", 7), FileLook::unknown},
      {"PNG signature", std::string("\x89PNG\r\n\x1a\n", 8), FileLook::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(look(c.bytes), c.want) << c.what;
}

// A Zarr store is a directory told by the metadata entries it holds.
TEST_F(FileLookTest, TellsAZarrStoreByItsEntries) {
  // An entry has to match one of kZarrEntries as a whole name, so "zarr.jsonx" does not count, and
  // neither does ".zattrs", which is not in that list.
  const struct {
    const char* entry;  // nullptr: an empty directory
    FileLook want;
  } cases[] = {
      {".zgroup", FileLook::zarr},       {".zarray", FileLook::zarr},
      {"zarr.json", FileLook::zarr},     {".zattrs", FileLook::unknown},
      {"zarr.jsonx", FileLook::unknown}, {nullptr, FileLook::unknown},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new directory for each case keeps an entry written for an earlier one from deciding a
    // later one.
    const std::string store = "store" + std::to_string(n++);
    ASSERT_EQ(::mkdir(dir_.file(store).c_str(), 0755), 0);
    if (c.entry != nullptr) dir_.write(store + "/" + c.entry, "{}");
    EXPECT_EQ(look_of_directory(dir_.file(store)), c.want) << (c.entry ? c.entry : "empty");
  }
  // A path that does not exist gives unknown, just as an empty directory does.
  EXPECT_EQ(look_of_directory(dir_.file("nosuch")), FileLook::unknown);
}

// A pipe cannot be read at its start again: nothing is told, and nothing
// is taken from it.
TEST_F(FileLookTest, PipeIsUnknownAndKeepsItsBytes) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], kGzipStart.data(), kGzipStart.size()),
            static_cast<ssize_t>(kGzipStart.size()));
  ::close(fds[1]);
  // The bytes waiting here do start with the gzip magic, so unknown shows that the descriptor
  // itself was not read. A pipe's start can be recognised only through a reader's read-ahead,
  // which a bare descriptor lacks.
  EXPECT_EQ(look_of_file(fds[0]), FileLook::unknown);
  char first = 0;
  // The write end is closed, so if the look had drained the pipe this read would return 0 rather
  // than block.
  EXPECT_EQ(::read(fds[0], &first, 1), 1);
  EXPECT_EQ(first, '\x1f');
  ::close(fds[0]);
  EXPECT_EQ(look_of_file(-1), FileLook::unknown);
}

// These words are completed by the damage message, which puts "the file seems to be" before them,
// so each has to read on from there. An empty hint stands for nothing to add.
TEST(FileLook, HintWords) {
  EXPECT_EQ(look_hint(FileLook::gzip),
            "compressed with gzip: decompress it, or read it through a pipe");
  EXPECT_EQ(look_hint(FileLook::big_endian), "written with big-endian byte order");
  EXPECT_EQ(look_hint(FileLook::netcdf), "a NetCDF file: convert it with fieldfile from-netcdf");
  EXPECT_EQ(look_hint(FileLook::hdf5),
            "an HDF5 file, as NetCDF-4 files are: convert a NetCDF-4 file with fieldfile "
            "from-netcdf");
  EXPECT_EQ(look_hint(FileLook::zarr), "a Zarr store: read it with xarray.open_zarr");
  EXPECT_EQ(look_hint(FileLook::unknown), "");
}

// The stop of a damaged input adds the hint for damage at its first field
// only.
TEST_F(FileLookTest, DamageStopAddsTheHintAtTheFirstField) {
  const std::string field = field1(grid(1, 2, 1, 1), {1.0, 2.0});
  const struct {
    std::string bytes;
    std::string diagnostic;  // a regular expression
  } cases[] = {
      {kGzipStart + "rest",
       "FLDTEST -4: damaged or truncated field file .*/f: record 1 is incomplete or malformed; "
       "the file seems to be compressed with gzip: decompress it, or read it through a pipe\n$"},
      {be_record(words(8)) + be_record(words(2)),
       "FLDTEST -4: damaged or truncated field file .*/f: record 1 is incomplete or malformed; "
       "the file seems to be written with big-endian byte order\n$"},
      {std::string("CDF\x02\0\0\0\0", 8) + "rest",
       "FLDTEST -4: damaged or truncated field file .*/f: record 1 is incomplete or malformed; "
       "the file seems to be a NetCDF file: convert it with fieldfile from-netcdf\n$"},
      {"hello, world\n",
       "FLDTEST -4: damaged or truncated field file .*/f: record 1 is incomplete or malformed\n$"},
      // Damage further on is not about the file as a whole, whatever
      // follows.
      {field + kGzipStart,
       "FLDTEST -4: damaged or truncated field file .*/f: record 2 is incomplete or malformed\n$"},
  };
  for (const auto& c : cases) {
    dir_.write("f", c.bytes);
    // The statement runs in a child process, so the unit opened and the exit do not touch the test
    // program, and each case can open unit 1 anew. If stop_if_damaged returned, the child would
    // exit with 0 and without the expected message, and the case would fail.
    EXPECT_EXIT(
        {
          runtime::init_streams();
          runtime::open_unit(1, dir_.file("f"), runtime::FileKind::binary);
          std::int64_t ibuf[8 + 16];
          runtime::Status verdict;
          for (;;) {
            // Fields are read until one fails, which lets the last row pass its good first field
            // and stop at record 2. The buffer has 8 words for the label and 16 for data, the 16
            // being the room passed here.
            const runtime::Result<FieldRead> read = recget_field(1, Request{}, ibuf, 16, {});
            if (!read.ok()) {
              verdict = read.status();
              break;
            }
          }
          stop_if_damaged(verdict, 1, "FLDTEST");
          std::exit(0);
        },
        ::testing::ExitedWithCode(runtime::kExitAbnormal), c.diagnostic);
  }
}

}  // namespace
}  // namespace topbin::fieldio
