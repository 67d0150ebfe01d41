// End-to-end runs with a fault well past the first chunks: damage, a trap
// while decoding, a FIFO that delivers slowly.  The fault surfaces at its
// field, after every chunk before it is written.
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

TEST(LateFaults, DamageFarPastTheChunkBoundary) {
  std::string in;
  for (std::int64_t r = 1; r <= 25; ++r) in += plain(r);
  const std::size_t field_bytes = plain(1).size();
  // Field 23 is cut inside its data record; chunks of 10 end at 10 and 20.
  in.resize(22 * field_bytes + 72 + 9);
  TempDir dir;
  dir.write("in.fld", in);
  dir.write("out.fld", "OLD");
  dir.write("cards", card({"10"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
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

// A range-packed record of 250 x 250 values: bounds `xmin_bits` and 1.0,
// every code 0.
std::string packed(std::int64_t r, std::int64_t xmin_bits) {
  std::vector<std::int64_t> words(2 + 31250, 0);
  words[0] = xmin_bits;
  words[1] = 0x3FF0000000000000;  // 1.0
  return label_record(grid(r, 250, 250, 2)) + data_record(words);
}

// What the program writes for such a record: every value 0.0, a constant
// field whose bounds are both 0.
std::string written(std::int64_t r) {
  return label_record(grid(r, 250, 250, 2)) + data_record(std::vector<std::int64_t>(2 + 31250, 0));
}

TEST(LateFaults, TrapInALaterPackedRecord) {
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
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 136);
  EXPECT_EQ(r.err, "topbin: floating invalid in input field 5: run stopped\n");
  // The four chunks before the trap are written; the listing stops there.
  EXPECT_EQ(dir.read("out.fld"), written(1) + written(2) + written(3) + written(4));
  EXPECT_EQ(r.out, kEcho + params_one(1) + prtlab_line(grid(1, 250, 250, 2)));
}

// The input arrives through a FIFO a few bytes at a time: the listing and
// the output are those of the same input read from a file.
TEST(LateFaults, SlowPipeGivesTheSameRun) {
  std::string in;
  for (std::int64_t r = 1; r <= 9; ++r) in += plain(r);
  TempDir dir;
  dir.write("in.fld", in);
  dir.write("cards", card({"4"}));
  const RunResult from_file = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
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
  const RunResult from_pipe = dir.run(topbin_exe(), "topbin", {"in.fifo", "out.fld", "cards"});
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
