// Grids larger than 65341 points: the arrays take the first field's size.
// Inputs and expected outputs are built by hand from simple formulas, and
// the program's peak memory is held to about three fields.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

const std::string kEcho = "0** topbin(in.fld,out.fld,input=cards)\n";

// Peak memory allowed: the run's three arrays of one field (two of values,
// one of label and data words) and 10 MiB for the program itself.  The
// sanitizers' shadow memory makes the figure meaningless under them.
void expect_three_fields(const RunResult& r, std::int64_t values) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static_cast<void>(r);
  static_cast<void>(values);
#else
  const std::int64_t limit_kib = (3 * 8 * values) / 1024 + 10 * 1024;
  EXPECT_LE(r.peak_rss_kib, limit_kib) << "values " << values;
#endif
}

// Value of point i of record r at density 1: distinct, with every 97th
// point missing in odd records, so that the maximum takes its value from
// different records at different points.
double plain_value(std::int64_t i, std::int64_t r) {
  if (r % 2 == 1 && i % 97 == 0) return 1.E38;
  return static_cast<double>((i * 7919 + r * 104729) % 100003) * 0.25 - 1000.0;
}

TEST(LargeGrid, HalfDegreeGridAtDensityOneGivesExactMaxima) {
  constexpr std::int64_t kLon = 720, kLat = 360, kValues = kLon * kLat, kRecords = 5;
  TempDir dir;
  {
    std::string in;
    std::vector<double> values(kValues);
    for (std::int64_t r = 1; r <= kRecords; ++r) {
      for (std::int64_t i = 0; i < kValues; ++i)
        values[static_cast<std::size_t>(i)] = plain_value(i, r);
      in += field1(grid(r, kLon, kLat, 1), values);
    }
    dir.write("in.fld", in);
  }
  dir.write("cards", card({"3"}));
  // Chunks of records 1-3 and 4-5; a point missing in every record of a
  // chunk is exactly 1.E38.
  std::string expected;
  {
    std::vector<double> max(kValues);
    for (auto [first, last] : {std::pair<std::int64_t, std::int64_t>{1, 3}, {4, 5}}) {
      for (std::int64_t i = 0; i < kValues; ++i) {
        double m = 1.E38;
        for (std::int64_t r = first; r <= last; ++r) {
          const double v = plain_value(i, r);
          if (v != 1.E38 && (m == 1.E38 || v > m)) m = v;
        }
        max[static_cast<std::size_t>(i)] = m;
      }
      expected += field1(grid(last, kLon, kLat, 1), max);
    }
  }
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "input=cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kEcho + params_one(3) + prtlab_line(grid(1, kLon, kLat, 1)) +
                       " ***WARNING: LAST CHUNK IS INCOMPLETE: NR=" + v22(2) + "\n" +
                       prtlab_line(grid(kRecords, kLon, kLat, 1)) + count_lines(kRecords, 2) +
                       end_line(0));
  EXPECT_TRUE(dir.read("out.fld") == expected) << "output differs from the hand-built maxima";
  expect_three_fields(r, kValues);
}

// A density-4 field whose values are whole 16-bit codes: the header holds
// 0.0 and 65535.0, so that every code decodes to itself, and the first and
// last points hold those two extremes, so that a maximum of such fields
// packs to the same codes again.
std::string field4(const Label& l, const std::vector<std::int64_t>& codes) {
  std::vector<std::int64_t> words = {0, std::bit_cast<std::int64_t>(65535.0)};
  for (std::size_t i = 0; i < codes.size(); i += 4) {
    words.push_back((codes[i] << 48) | (codes[i + 1] << 32) | (codes[i + 2] << 16) | codes[i + 3]);
  }
  return label_record(l) + data_record(words);
}

std::int64_t code(std::int64_t i, std::int64_t r, std::int64_t values) {
  if (i == 0) return 0;
  if (i == values - 1) return 65535;
  return (i * 31 + r * 7717) % 65536;
}

TEST(LargeGrid, QuarterDegreeGridAtDensityFourAndItsInspection) {
  constexpr std::int64_t kLon = 1440, kLat = 721, kValues = kLon * kLat, kRecords = 4;
  TempDir dir;
  {
    std::string in;
    std::vector<std::int64_t> codes(kValues);
    for (std::int64_t r = 1; r <= kRecords; ++r) {
      for (std::int64_t i = 0; i < kValues; ++i)
        codes[static_cast<std::size_t>(i)] = code(i, r, kValues);
      in += field4(grid(r, kLon, kLat, 4), codes);
    }
    dir.write("in.fld", in);
  }
  dir.write("cards", card({"2"}));
  std::string expected;
  {
    std::vector<std::int64_t> max(kValues);
    for (std::int64_t first : {1, 3}) {
      for (std::int64_t i = 0; i < kValues; ++i) {
        max[static_cast<std::size_t>(i)] =
            std::max(code(i, first, kValues), code(i, first + 1, kValues));
      }
      expected += field4(grid(first + 1, kLon, kLat, 4), max);
    }
  }
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "input=cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kEcho + params_one(2) + prtlab_line(grid(1, kLon, kLat, 4)) +
                       prtlab_line(grid(kRecords, kLon, kLat, 4)) + count_lines(kRecords, 2) +
                       end_line(0));
  EXPECT_TRUE(dir.read("out.fld") == expected) << "output differs from the hand-built maxima";
  expect_three_fields(r, kValues);

  // The inspector sizes its arrays the same way.
  RunResult info = dir.run(fldinfo_exe(), "fldinfo", {"out.fld"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(
      info.out.find(" N=   1038240 MISSING=         0 MIN=  0.000000000E+00 MAX=  6.553500000E+04"),
      std::string::npos)
      << info.out;
}

// Only the first field sizes the arrays: a later field larger than it is
// refused as before, naming the capacity the first field gave.
TEST(LargeGrid, ALaterLargerFieldIsRefusedAgainstTheFirstFieldsSize) {
  constexpr std::int64_t kLon = 300, kLat = 300;
  TempDir dir;
  dir.write("in.fld",
            field1(grid(1, kLon, kLat, 1), std::vector<double>(kLon * kLat, 1.0)) +
                field1(grid(2, kLon + 1, kLat, 1), std::vector<double>((kLon + 1) * kLat, 2.0)));
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "input=cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err,
            "topbin: RECGET -1: a data record of 90300 words is longer than the 90000-word record "
            "buffer\n");
  EXPECT_EQ(dir.read("out.fld"), "");
}

// A first field whose arrays the system cannot give stops the run before
// anything is written, with the system's reason.  The field is real as far
// as its framing goes: a sparse file holds its 4 GiB data record, of 2^34
// values at density 32, which asks for two arrays of 128 GiB.  (The
// sanitizers' allocators reserve such sizes without asking the system.)
TEST(LargeGrid, ArraysThatCannotBeAllocatedStopTheRunBeforeAnyOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators do not refuse such sizes";
#endif
  // Where the system promises any amount of memory, nothing is refused.
  if (std::ifstream("/proc/sys/vm/overcommit_memory").get() == '1') {
    GTEST_SKIP() << "memory overcommitted without limit";
  }
  constexpr std::int64_t kLon = std::int64_t{1} << 17, kLat = (std::int64_t{1} << 17) - 64;
  constexpr std::int64_t kDataWords = kLon * kLat / 32 + 2;
  constexpr std::int64_t kDataBytes = kDataWords * 8;
  TempDir dir;
  dir.write("in.fld",
            label_record(grid(1, kLon, kLat, 32)) + marker(static_cast<std::uint32_t>(kDataBytes)));
  const std::string path = dir.file("in.fld");
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string end = marker(static_cast<std::uint32_t>(kDataBytes));
  ASSERT_EQ(::pwrite(fd, end.data(), end.size(), 72 + 4 + kDataBytes), 4);
  ::close(fd);
  dir.write("out.fld", "old");
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "input=cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err,
            "topbin: TOPBIN -6: the first field of in.fld holds " + std::to_string(kLon * kLat) +
                " values, and arrays for them cannot be allocated: Cannot allocate memory\n");
  EXPECT_EQ(r.out, kEcho + params_one(2) + end_line(-6));
  EXPECT_EQ(dir.read("out.fld"), "old");
}

}  // namespace
}  // namespace topbin::e2e
