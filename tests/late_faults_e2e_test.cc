// End-to-end runs with a fault well past the first chunks: damage, a trap
// while decoding, a FIFO that delivers slowly.  The fault surfaces at its
// field, after every chunk before it is written.  Every case runs with the
// CPUs the test may use (records large enough are then read on two threads)
// and on one CPU (one thread).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

const std::string kEcho = "0** topbin(in.fld,out.fld,input=cards)\n";

// Record r of a plain series: values r and -r.
std::string plain(std::int64_t r) {
  return field1(grid(r, 2, 1, 1), {static_cast<double>(r), static_cast<double>(-r)});
}

class LateFaults : public ::testing::TestWithParam<Cpus> {
 protected:
  void SetUp() override {
    if (GetParam() == Cpus::all && available_cpus() < 2) {
      GTEST_SKIP() << "one CPU only: the two-thread reading cannot be tested here";
    }
  }
  RunResult run(const TempDir& dir, const std::vector<std::string>& args) const {
    return dir.run(topbin_exe(), "topbin", args, false, -1, GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(BothModes, LateFaults, ::testing::Values(Cpus::all, Cpus::one),
                         [](const ::testing::TestParamInfo<Cpus>& info) {
                           return info.param == Cpus::all ? "AllCpus" : "OneCpu";
                         });

TEST_P(LateFaults, DamageFarPastTheChunkBoundary) {
  std::string in;
  for (std::int64_t r = 1; r <= 25; ++r) in += plain(r);
  const std::size_t field_bytes = plain(1).size();
  // Field 23 is cut inside its data record; chunks of 10 end at 10 and 20.
  in.resize(22 * field_bytes + 72 + 9);
  TempDir dir;
  dir.write("in.fld", in);
  dir.write("out.fld", "OLD");
  dir.write("cards", card({"10"}));
  RunResult r = run(dir, {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.out, kEcho + params_one(10) + prtlab_line(grid(1, 2, 1, 1)) +
                       "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE in.fld AT RECORD 23\n" +
                       "0********  END  TOPBIN  " + std::string(72, '*') + "      -4\n");
  EXPECT_EQ(r.err,
            "topbin: TOPBIN -4: damaged or truncated field file in.fld: record 23 is incomplete or "
            "malformed\n");
  EXPECT_EQ(dir.read("out.fld"),
            field1(grid(10, 2, 1, 1), {10.0, -1.0}) + field1(grid(20, 2, 1, 1), {20.0, -11.0}));
}

// Records of 100 x 50 values, enough to be read on two threads: value i of
// record r is r (even i) or -r (odd i), plus (i mod 7) / 2.
constexpr std::int64_t kLon = 100;
constexpr std::int64_t kLat = 50;
constexpr std::int64_t kPoints = kLon * kLat;
constexpr std::size_t kBigFieldBytes = 72 + 8 + 8 * kPoints;

// A big record of step `step`: value i is `even` or `odd` by the parity of
// i, plus (i mod 7) / 2.
std::string big_field(std::int64_t step, std::int64_t even, std::int64_t odd) {
  std::vector<double> v(kPoints);
  for (std::int64_t i = 0; i < kPoints; ++i) {
    v[static_cast<std::size_t>(i)] =
        static_cast<double>(i % 2 == 0 ? even : odd) + 0.5 * static_cast<double>(i % 7);
  }
  return field1(grid(step, kLon, kLat, 1), v);
}

std::string big(std::int64_t r) { return big_field(r, r, -r); }

// The field written for a chunk of records first..last: the largest of r
// is `last`, of -r `-first`.
std::string big_max(std::int64_t first, std::int64_t last) {
  return big_field(last, last, -first);
}

// Byte offsets in a series of big records: the start of data word `i` of
// record r, and its trailing marker.
std::size_t big_word(std::int64_t r, std::int64_t i) {
  return static_cast<std::size_t>(r - 1) * kBigFieldBytes + 72 + 4 +
         8 * static_cast<std::size_t>(i);
}
std::size_t big_trailer(std::int64_t r) { return big_word(r, kPoints); }

void put_word(std::string& file, std::size_t at, std::uint64_t w) {
  for (int b = 0; b < 8; ++b)
    file[at + static_cast<std::size_t>(b)] = static_cast<char>(w >> (8 * b));
}

struct BigFault {
  const char* what;
  void (*damage)(std::string& file);
  int status;
  std::string listing_end;  // after the echo, the parameter lines and the first label
  std::string err;
  std::int64_t chunks;  // chunks of 10 written before the stop
};

const std::string kDamageEnd =
    std::string("0********  END  TOPBIN  ") + std::string(72, '*') + "      -4\n";

std::string damage_line(int record) {
  return "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE in.fld AT RECORD " +
         std::to_string(record) + "\n" + kDamageEnd;
}
std::string damage_err(int record) {
  return "topbin: TOPBIN -4: damaged or truncated field file in.fld: record " +
         std::to_string(record) + " is incomplete or malformed\n";
}

// Faults in records of 5000 values, which two threads read in halves.
TEST_P(LateFaults, FaultsInLargeRecordsFarPastTheChunkBoundary) {
  const std::uint64_t nan = 0x7FF8000000000000;
  const BigFault faults[] = {
      {"record 23 cut inside its data record", [](std::string& f) { f.resize(big_word(23, 3000)); },
       134, damage_line(23), damage_err(23), 2},
      {"record 17 with unequal markers", [](std::string& f) { f[big_trailer(17)] ^= 1; }, 134,
       damage_line(17), damage_err(17), 1},
      {"a NaN in the upper half of record 15, folded",
       [](std::string& f) { put_word(f, big_word(15, kPoints - 1), nan); }, 136, "",
       "topbin: floating invalid in input field 15: run stopped\n", 1},
      {"a NaN in the lower half of record 14, folded",
       [](std::string& f) { put_word(f, big_word(14, 1), nan); }, 136, "",
       "topbin: floating invalid in input field 14: run stopped\n", 1},
      {"a NaN in the upper half of record 21, a chunk's first",
       [](std::string& f) { put_word(f, big_word(21, kPoints - 2), nan); }, 136, "",
       "topbin: floating invalid in input field 21: run stopped\n", 2},
  };
  for (const BigFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    std::string in;
    for (std::int64_t r = 1; r <= 25; ++r) in += big(r);
    fault.damage(in);
    TempDir dir;
    dir.write("in.fld", in);
    dir.write("out.fld", "OLD");
    dir.write("cards", card({"10"}));
    RunResult r = run(dir, {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, fault.status);
    EXPECT_EQ(r.out,
              kEcho + params_one(10) + prtlab_line(grid(1, kLon, kLat, 1)) + fault.listing_end);
    EXPECT_EQ(r.err, fault.err);
    std::string written;
    for (std::int64_t c = 0; c < fault.chunks; ++c) written += big_max(10 * c + 1, 10 * c + 10);
    EXPECT_EQ(dir.read("out.fld"), written);
  }
}

// A range-packed record of 250 x 250 values: bounds `xmin_bits` and
// `xmax_bits` (1.0 unless given), every code 0.
std::string packed(std::int64_t r, std::int64_t xmin_bits,
                   std::int64_t xmax_bits = 0x3FF0000000000000) {
  std::vector<std::int64_t> words(2 + 31250, 0);
  words[0] = xmin_bits;
  words[1] = xmax_bits;
  return label_record(grid(r, 250, 250, 2)) + data_record(words);
}

// What the program writes for such a record: every value 0.0, a constant
// field whose bounds are both 0.
std::string written(std::int64_t r) {
  return label_record(grid(r, 250, 250, 2)) + data_record(std::vector<std::int64_t>(2 + 31250, 0));
}

TEST_P(LateFaults, TrapInALaterPackedRecord) {
  // Field 5 has a NaN for its lower bound: decoding it raises invalid.  Each
  // field before it is a chunk of its own.
  const std::int64_t nan_bits = 0x7FF8000000000000;
  std::string in;
  for (std::int64_t r = 1; r <= 4; ++r) in += packed(r, 0);
  in += packed(5, nan_bits);
  in += packed(6, 0);
  TempDir dir;
  dir.write("in.fld", in);
  dir.write("cards", card({"1"}));
  RunResult r = run(dir, {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 136);
  EXPECT_EQ(r.err, "topbin: floating invalid in input field 5: run stopped\n");
  // The four chunks before the trap are written; the listing stops there.
  EXPECT_EQ(dir.read("out.fld"), written(1) + written(2) + written(3) + written(4));
  EXPECT_EQ(r.out, kEcho + params_one(1) + prtlab_line(grid(1, 250, 250, 2)));
}

TEST_P(LateFaults, OverflowInALaterPackedRecord) {
  // Field 5 spans -1.E308 to 1.E308: the width of its range overflows.
  // Chunks of 2: fields 1-2 and 3-4 are written, field 5 opens the third.
  std::string in;
  for (std::int64_t r = 1; r <= 4; ++r) in += packed(r, 0);
  in += packed(5, static_cast<std::int64_t>(0xFFE1CCF385EBC8A0ull),  // -1.E308
               static_cast<std::int64_t>(0x7FE1CCF385EBC8A0ull));    // 1.E308
  in += packed(6, 0);
  TempDir dir;
  dir.write("in.fld", in);
  dir.write("cards", card({"2"}));
  RunResult r = run(dir, {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 136);
  EXPECT_EQ(r.err, "topbin: floating overflow in input field 5: run stopped\n");
  EXPECT_EQ(dir.read("out.fld"), written(2) + written(4));
  EXPECT_EQ(r.out, kEcho + params_one(2) + prtlab_line(grid(1, 250, 250, 2)));
}

// The input arrives through a FIFO a few bytes at a time: the listing and
// the output are those of the same input read from a file.
TEST_P(LateFaults, SlowPipeGivesTheSameRun) {
  std::string in;
  for (std::int64_t r = 1; r <= 9; ++r) in += plain(r);
  TempDir dir;
  dir.write("in.fld", in);
  dir.write("cards", card({"4"}));
  const RunResult from_file = run(dir, {"in.fld", "out.fld", "cards"});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  const std::string file_output = dir.read("out.fld");

  ASSERT_EQ(::mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  std::thread writer([&in, path = dir.file("in.fifo")] {
    // Waits for the reader without blocking for ever should it never come.
    int fd = -1;
    for (int tries = 0; tries < 10000 && fd < 0; ++tries) {
      fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    for (std::size_t i = 0; i < in.size(); i += 13) {
      const std::size_t n = std::min<std::size_t>(13, in.size() - i);
      if (::write(fd, in.data() + i, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ::close(fd);
  });
  const RunResult from_pipe = run(dir, {"in.fifo", "out.fld", "cards"});
  writer.join();
  EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
  EXPECT_EQ(from_pipe.err, "");
  EXPECT_EQ(dir.read("out.fld"), file_output);
  // Only the echo differs: it names the FIFO.
  const std::string file_listing = from_file.out.substr(from_file.out.find('\n'));
  const std::string pipe_listing = from_pipe.out.substr(from_pipe.out.find('\n'));
  EXPECT_EQ(pipe_listing, file_listing);
  EXPECT_EQ(file_output, field1(grid(4, 2, 1, 1), {4.0, -1.0}) +
                             field1(grid(8, 2, 1, 1), {8.0, -5.0}) + plain(9));
}

}  // namespace
}  // namespace topbin::e2e
