// Field files, card files and listings that are pipes, FIFOs or devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

// Six one-value records and chunks of 4: two fields, the second incomplete.
std::string six_records() {
  // Each field is a 72-byte label record (eight words and two 4-byte markers) and a 16-byte data
  // record (one 8-byte value and two markers), so 88 bytes, and the six make 528.
  std::string s;
  for (int r = 1; r <= 6; ++r) {
    Label l;
    l.nstep = r;
    s += field1(l, {static_cast<double>(r) * 1.5});
  }
  return s;
}

// Starts a child that writes `bytes` into the FIFO `path` in pieces of
// `piece` bytes with a pause between them.
pid_t slow_writer(const std::string& path, const std::string& bytes, std::size_t piece) {
  // The child's open blocks until something opens the FIFO for reading, so a test can start the
  // writer first and then the program.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    // The last piece may be shorter: 528 bytes in pieces of 7 are 75 full pieces and one of 3.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      std::size_t n = std::min(piece, bytes.size() - at);
      // A short write counts as a failure too; the exit status of 1 reaches the test through reap.
      // _exit keeps the child from running the exit handlers and flushing the stdio buffers it
      // inherited from the test process.
      if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) _exit(1);
      usleep(300);
    }
    close(fd);
    _exit(0);
  }
  return pid;
}

// Starts a child that copies the FIFO `path` into the regular file `to`.
pid_t reader(const std::string& path, const std::string& to) {
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(path.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(1);
    char buf[256];
    ssize_t n;
    // read returns 0 once every writer has closed the FIFO, so the copy ends only after the
    // program has closed its output or exited.
    while ((n = read(in, buf, sizeof buf)) > 0) {
      if (write(out, buf, static_cast<std::size_t>(n)) != n) _exit(1);
    }
    _exit(0);
  }
  return pid;
}

// Gives -1 for a child that a signal ended, such as a writer killed by SIGPIPE, so a comparison
// with 0 catches that as well as a failed exit.
int reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes the expected output from regular files, so that each test changes only the kind of file
// and compares the bytes with this reference.
class Pipes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("in.fld", six_records());
    dir_.write("cards", card({"4"}));
    RunResult r = dir_.run(topbin_exe(), "topbin", {"in.fld", "ref.fld", "cards"});
    ASSERT_EQ(r.status, 0) << r.err;
    reference_ = dir_.read("ref.fld");
    // Records 1 to 4 give one field and records 5 and 6 the other: 176 bytes.
    ASSERT_EQ(reference_.size(), 2u * 88u);
  }
  TempDir dir_;
  std::string reference_;
};

TEST_F(Pipes, CompressedInputThroughProcessSubstitution) {
  if (system("command -v gzip >/dev/null && command -v bash >/dev/null") != 0) {
    GTEST_SKIP() << "gzip or bash missing";
  }
  RunResult z = dir_.run("/bin/sh", "sh", {"-c", "gzip -c in.fld > in.fld.gz"});
  ASSERT_EQ(z.status, 0);
  // Process substitution needs bash rather than plain sh; with exec the program replaces the
  // shell, so the status is its own.
  RunResult r = dir_.run("/bin/bash", "bash",
                         {"-c", "exec '" + topbin_exe() + "' <(gzip -dc in.fld.gz) out.fld cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("out.fld"), reference_);
}

TEST_F(Pipes, InputFifoWrittenSlowlyInSmallPieces) {
  ASSERT_EQ(mkfifo(dir_.file("in.fifo").c_str(), 0600), 0);
  // Pieces of 7 bytes do not divide the 88-byte field, so reads can meet markers and words that
  // are split.
  pid_t w = slow_writer(dir_.file("in.fifo"), dir_.read("in.fld"), 7);
  RunResult r = dir_.run(topbin_exe(), "topbin", {"in.fifo", "out.fld", "cards"});
  EXPECT_EQ(reap(w), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("out.fld"), reference_);
}

TEST_F(Pipes, PipeEndingInsideARecordIsDamage) {
  ASSERT_EQ(mkfifo(dir_.file("in.fifo").c_str(), 0600), 0);
  // Cut inside the data record of the third field.
  pid_t w = slow_writer(dir_.file("in.fifo"), dir_.read("in.fld").substr(0, 2 * 88 + 80), 13);
  RunResult r = dir_.run(topbin_exe(), "topbin", {"in.fifo", "out.fld", "cards"});
  EXPECT_EQ(reap(w), 0);
  EXPECT_EQ(r.status, 134);
  // The 256 bytes sent are two whole fields, the third label and 8 of the 16 bytes of its data
  // record.
  EXPECT_NE(r.err.find("in.fifo: record 3"), std::string::npos) << r.err;
  // Three records do not fill the chunk of 4, so no field was due before the stop.
  EXPECT_EQ(dir_.read("out.fld"), "");
}

TEST_F(Pipes, OutputToAFifoReadByAnotherProcess) {
  ASSERT_EQ(mkfifo(dir_.file("out.fifo").c_str(), 0600), 0);
  pid_t rd = reader(dir_.file("out.fifo"), dir_.file("got.fld"));
  RunResult r = dir_.run(topbin_exe(), "topbin", {"in.fld", "out.fifo", "cards"});
  // The reader must have ended before got.fld is compared, or the copy could still be incomplete.
  EXPECT_EQ(reap(rd), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("got.fld"), reference_);
}

TEST_F(Pipes, DevNullAsOutputAndCardsFromAPipe) {
  RunResult r = dir_.run(topbin_exe(), "topbin", {"in.fld", "/dev/null", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing can be read back from /dev/null, so the count in the listing stands in for the
  // comparison.
  EXPECT_NE(r.out.find("         2 RECORD(S) WRITTEN OUT."), std::string::npos) << r.out;

  ASSERT_EQ(mkfifo(dir_.file("cards.fifo").c_str(), 0600), 0);
  pid_t w = slow_writer(dir_.file("cards.fifo"), card({"4"}), 5);
  r = dir_.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards.fifo"});
  EXPECT_EQ(reap(w), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("out.fld"), reference_);
}

TEST_F(Pipes, TwoDifferentPipesAreNotTheSameFile) {
  ASSERT_EQ(mkfifo(dir_.file("a.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir_.file("b.fifo").c_str(), 0600), 0);
  // A piece of 4096 bytes exceeds the 528 of the input, so it goes in one write. Both children
  // start before the run, which needs a partner at each FIFO.
  pid_t w = slow_writer(dir_.file("a.fifo"), dir_.read("in.fld"), 4096);
  pid_t rd = reader(dir_.file("b.fifo"), dir_.file("got.fld"));
  RunResult r = dir_.run(topbin_exe(), "topbin", {"a.fifo", "b.fifo", "cards"});
  EXPECT_EQ(reap(w), 0);
  EXPECT_EQ(reap(rd), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("got.fld"), reference_);
}

}  // namespace
}  // namespace topbin::e2e
