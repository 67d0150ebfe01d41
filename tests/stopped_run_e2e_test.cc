// Runs stopped from outside the program: termination signals while the
// input trickles in through a FIFO, and while a run on two threads (whose
// helper writes the output) writes a large output, a file size limit whose signal is left
// at its default action, and an output field file that may not be written.
// Whatever stops the run, the output holds whole fields only and the
// listing holds what was printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

constexpr std::int64_t kLon = 8;
constexpr std::int64_t kLat = 8;
// A label record (8 words and two markers) and a density-1 data record.
constexpr std::int64_t kLabelBytes = 4 + 8 * 8 + 4;
constexpr std::int64_t kFieldBytes = kLabelBytes + 4 + 8 * kLon * kLat + 4;

Label label_of(std::int64_t step) { return grid(step, kLon, kLat, 1); }

// Values that grow with the step, so that the maximum of a chunk is its last
// record.
std::string field_of(std::int64_t step) {
  std::vector<double> v;
  for (std::int64_t i = 0; i < kLon * kLat; ++i) {
    v.push_back(100.0 * static_cast<double>(step) + 0.5 * static_cast<double>(i));
  }
  return field1(label_of(step), v);
}

std::string fields(std::int64_t first, std::int64_t last, std::int64_t every = 1) {
  std::string s;
  for (std::int64_t step = first; step <= last; step += every) s += field_of(step);
  return s;
}

std::int64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Starts `exe` in `dir` with standard output and error in the files
// "listing" and "stderr" there, the termination signals at their default
// actions, and `in_child` run just before the exec.
pid_t start(const TempDir& dir, const std::string& exe, const std::vector<std::string>& args,
            const std::function<void()>& in_child = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("listing", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
    if (in_child) in_child();
    std::vector<char*> argv{const_cast<char*>("topbin")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits until `path` holds exactly `bytes` bytes; false after 20 seconds.
bool wait_for_size(const std::string& path, std::int64_t bytes) {
  for (int i = 0; i < 4000; ++i) {
    if (file_size(path) == bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void write_whole(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
}

struct SignalCase {
  const char* what;
  int sig;
  std::int64_t records;    // records written into the FIFO before the signal
  std::int64_t kept;       // whole fields the output then holds (chunks of 2)
  const char* says;        // the end of the standard-error line
  bool old_output = true;  // whether out.fld exists before the run
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.what; }

class StoppedBySignal : public ::testing::TestWithParam<SignalCase> {};

// The input is a FIFO that this test writes: topbin has read every record
// written and waits for the next when the signal comes.  The output then
// holds the chunks completed so far, the listing what was printed so far,
// and the process dies of the signal.
TEST_P(StoppedBySignal, OutputHoldsWholeFieldsAndTheListingIsKept) {
  const SignalCase& c = GetParam();
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  dir.write("cards", card({"2"}));
  const std::string old_output = c.old_output ? "an old output of 27 bytes.\n" : "";
  if (c.old_output) dir.write("out.fld", old_output);

  const pid_t pid = start(dir, topbin_exe(), {"in.fifo", "out.fld", "cards"});
  // The open returns once topbin has bound its files, read its cards and
  // opened the FIFO for its first record.
  const int fifo = ::open(dir.file("in.fifo").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  write_whole(fifo, fields(1, c.records));
  if (c.kept > 0) {
    ASSERT_TRUE(wait_for_size(dir.file("out.fld"), c.kept * kFieldBytes));
  } else if (c.records > 0) {
    // Nothing to wait for in the output: give the program time to take in
    // the record; the outcome is the same if it has not.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(::kill(pid, c.sig), 0);
  const int status = wait_for(pid);
  ::close(fifo);

  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), c.sig);
  EXPECT_EQ(dir.read("stderr"),
            std::string("topbin: stopped by ") + c.what + ": out.fld " + c.says + "\n");
  std::string listing = "0** topbin(in.fifo,out.fld,input=cards)\n" + params_one(2);
  if (c.records > 0) listing += prtlab_line(label_of(1));
  EXPECT_EQ(dir.read("listing"), listing);
  ASSERT_TRUE(dir.exists("out.fld"));
  if (c.kept == 0 && c.records == 0) {
    EXPECT_EQ(dir.read("out.fld"), old_output);
  } else {
    EXPECT_EQ(dir.read("out.fld"), fields(2, 2 * c.kept, 2));
  }
  if (c.kept > 0) {
    RunResult info = dir.run(fldinfo_exe(), "fldinfo", {"out.fld"});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedBySignal,
    ::testing::Values(SignalCase{"SIGTERM", SIGTERM, 5, 2, "holds the 2 fields written before"},
                      SignalCase{"SIGINT", SIGINT, 3, 1, "holds the 1 field written before"},
                      SignalCase{"SIGHUP", SIGHUP, 7, 3, "holds the 3 fields written before"},
                      SignalCase{"SIGTERM", SIGTERM, 0, 0, "unchanged"},
                      // A new output that no field reached is not unchanged.
                      SignalCase{"SIGINT", SIGINT, 0, 0, "created empty", false}),
    [](const ::testing::TestParamInfo<SignalCase>& info) {
      return std::string(info.param.what) + "After" + std::to_string(info.param.records);
    });

// The listing goes to a pipe that is full and never read.  A signal comes
// while the run waits for input with the listing's first lines buffered:
// the handler writes what the pipe takes at once (nothing) and does not wait
// for it, so the run ends at once, with its line on standard error and the
// output cut to its whole fields.
TEST(StoppedBySignal, AListingPipeThatIsNotReadDoesNotHoldTheRun) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  dir.write("cards", card({"1"}));
  int listing[2];
  ASSERT_EQ(::pipe2(listing, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(listing[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, '#');
  while (::write(listing[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(::fcntl(listing[1], F_SETFL, 0), 0);
  const int into = listing[1];
  const pid_t pid =
      start(dir, topbin_exe(), {"in.fifo", "out.fld", "cards"}, [into] { ::dup2(into, 1); });
  ::close(listing[1]);
  const int fifo = ::open(dir.file("in.fifo").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  write_whole(fifo, fields(1, 2));
  ASSERT_TRUE(wait_for_size(dir.file("out.fld"), 2 * kFieldBytes));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // Dead within 10 s, or killed and the test failed.
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    status = wait_for(pid);
  }
  ::close(fifo);
  ::close(listing[0]);
  ASSERT_TRUE(ended) << "the run was still waiting on its listing 10 s after SIGTERM";
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(dir.read("stderr"),
            "topbin: stopped by SIGTERM: out.fld holds the 2 fields written before\n");
  EXPECT_EQ(dir.read("out.fld"), fields(1, 2));
}

struct WritingCase {
  const char* what;
  int sig;
  std::int64_t after;  // whole fields the output holds at least when the signal is sent
};

void PrintTo(const WritingCase& c, std::ostream* os) { *os << c.what << " after " << c.after; }

class StoppedWhileWriting : public ::testing::TestWithParam<WritingCase> {};

// Files large enough to be read on two threads: the helper writes each field
// while the main thread reads the next records, and the signal comes while
// the run writes, with one field or another under way.  The output holds
// whole fields only, as many as the line on standard error says, and they
// are the first fields that the run on one CPU writes; the listing holds
// what was printed so far.
TEST_P(StoppedWhileWriting, OutputHoldsTheWholeFieldsItSays) {
  const WritingCase& c = GetParam();
  if (available_cpus() < 2) GTEST_SKIP() << "one CPU only: the run would not use two threads";
  TempDir dir;
  constexpr std::int64_t kRecords = 1500;
  const RunResult made = dir.run(
      fieldgen_exe(), "fieldgen",
      {"in.fld", "--grid", "128x64", "--records", std::to_string(kRecords), "--density", "1"});
  ASSERT_EQ(made.status, 0) << made.err;
  dir.write("cards", card({"1"}));
  const RunResult whole =
      dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"}, false, -1, Cpus::one);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string full = dir.read("out.fld");
  dir.write("out.fld", "");
  ASSERT_EQ(full.size() % kRecords, 0u);
  const auto field_bytes = static_cast<std::int64_t>(full.size()) / kRecords;

  const pid_t pid = start(dir, topbin_exe(), {"in.fld", "out.fld", "cards"});
  bool reached = false;
  for (int i = 0; i < 100000 && !reached; ++i) {
    reached = file_size(dir.file("out.fld")) >= c.after * field_bytes;
    if (!reached) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(::kill(pid, c.sig), 0);
  const int status = wait_for(pid);
  ASSERT_TRUE(reached) << "the output never reached " << c.after << " fields";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal: " << status;
  EXPECT_EQ(WTERMSIG(status), c.sig);

  const std::string out = dir.read("out.fld");
  const auto size = static_cast<std::int64_t>(out.size());
  EXPECT_EQ(size % field_bytes, 0) << "a part of a field is left: " << size << " bytes";
  const std::int64_t kept = size / field_bytes;
  EXPECT_GE(kept, c.after);
  EXPECT_LT(kept, kRecords);
  EXPECT_TRUE(out == full.substr(0, out.size())) << "the output is not the one-CPU run's start";
  EXPECT_EQ(dir.read("stderr"),
            std::string("topbin: stopped by ") + c.what + ": out.fld holds the " +
                std::to_string(kept) +
                (kept == 1 ? " field written before\n" : " fields written before\n"));
  const std::string listing = dir.read("listing");
  EXPECT_FALSE(listing.empty());
  EXPECT_TRUE(whole.out.starts_with(listing)) << listing;
  EXPECT_EQ(listing.find("RECORD(S) PROCESSED"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedWhileWriting,
    ::testing::Values(WritingCase{"SIGTERM", SIGTERM, 1}, WritingCase{"SIGINT", SIGINT, 30},
                      WritingCase{"SIGTERM", SIGTERM, 300}, WritingCase{"SIGHUP", SIGHUP, 700}),
    [](const ::testing::TestParamInfo<WritingCase>& info) {
      return std::string(info.param.what) + "After" + std::to_string(info.param.after);
    });

// With SIGXFSZ at its default action a write beyond the limit would kill the
// program inside a record.  The program ignores the signal, so the write
// fails and the run stops as on a full disk: the output cut back to whole
// fields, the listing written, the reason on standard error.
TEST(StoppedByLimit, FileSizeLimitWithItsSignalAtTheDefault) {
  TempDir dir;
  dir.write("in.fld", fields(1, 8));
  dir.write("cards", card({"1"}));
  const auto limit = static_cast<rlim_t>(3 * kFieldBytes + kLabelBytes + 100);
  const pid_t pid = start(dir, topbin_exe(), {"in.fld", "out.fld", "cards"}, [limit] {
    rlimit r{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(123);
  });
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 134);
  EXPECT_EQ(dir.read("listing"), "0** topbin(in.fld,out.fld,input=cards)\n" + params_one(1) +
                                     prtlab_line(label_of(1)) + termination_line("RECPUT", -2) +
                                     "\n");
  EXPECT_EQ(dir.read("stderr"),
            "topbin: RECPUT -2: the output field file out.fld could not be written: File too "
            "large; it holds the 3 fields written before\n");
  EXPECT_EQ(dir.read("out.fld"), fields(1, 3));
}

// An existing output that the user may not write is refused while binding:
// before the card capture, before any card or record is read, the file as
// it was.  Run as an unprivileged user, since root may write any file.
TEST(StoppedWhileBinding, OutputThatMayNotBeWrittenIsRefusedAtOnce) {
  if (::getuid() != 0 && ::access("/", W_OK) == 0) {
    GTEST_SKIP() << "needs root to drop to an unprivileged user, or an unprivileged user";
  }
  const std::string deck = card({"2"}) + "*EOR\n" + card({"9"});
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"named card file", {"in.fld", "out.fld", "cards"}},
      {"cards from the deck", {"in.fld", "out.fld"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", fields(1, 4));
    dir.write("cards", card({"2"}));
    dir.write("Input_Cards", deck);
    dir.write("out.fld", "old output\n");
    ASSERT_EQ(::chmod(dir.file("out.fld").c_str(), 0444), 0);
    const std::string topbin = dir.share_program(topbin_exe());
    if (const std::string why = dir.other_user_problem(topbin); !why.empty()) GTEST_SKIP() << why;
    const std::vector<std::string> before = dir.entries();
    RunResult r = dir.run(topbin, "topbin", c.args, /*unprivileged=*/true);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "topbin: cannot open file out.fld on unit 2: Permission denied\n");
    // No echo and no parameter lines: nothing was read.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("out.fld"), "old output\n");
    EXPECT_EQ(dir.read("Input_Cards"), deck);
    EXPECT_EQ(dir.entries(), before);
  }
}

}  // namespace
}  // namespace topbin::e2e
