// Temporary files and directories for tests, whole-file reads and writes,
// and programs run in a directory of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/file_image.h"

namespace topbin::testing {

// A pipe that a thread of its own fills with `bytes` (which must outlive
// it), then closes at its write end.  read_fd() is the read end, closed with the object, which then
// waits for the writer.  A reader that stops early makes the writer's write
// fail rather than killing the test (SIGPIPE is ignored).
class PipeFeed {
 public:
  explicit PipeFeed(const Bytes& bytes);
  ~PipeFeed();
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;
  int read_fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

// A fresh path in the test temporary directory (the file does not exist).
std::string temp_path(std::string_view stem);

// Whole files as bytes; a missing file reads as empty.
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
// Whole files as text, byte for byte; a missing file reads as empty.
void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
// The file's lines without their line ends.
std::vector<std::string> read_lines(const std::string& path);
bool exists(const std::string& path);

// The CPUs a program run by TempDir::run may use: all that the test may use,
// or only the first of them (as `taskset -c` sets it), which makes topbin
// run on one thread.
enum class Cpus { all, one };

// The CPUs the calling process may run on.
int available_cpus();

// The user that runs a program when file permissions must hold although
// the tests run as root (root may write any file).
inline constexpr int kOtherUser = 65534;

// Makes the calling process kOtherUser: its group, no supplementary groups,
// then its user id.  False when the system refuses.
bool become_other_user();

struct RunResult {
  int status = -1;                // exit status; 128 + signal when killed by a signal
  std::string out;                // standard output
  std::string err;                // standard error
  std::int64_t peak_rss_kib = 0;  // the child's largest resident set, KiB
};

// A new temporary directory, named `stem` and six random characters,
// removed with its content (whatever permissions a test took away) on
// destruction.
class TempDir {
 public:
  explicit TempDir(std::string_view stem = "topbin_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  // True when the name exists, as a file, a directory or a link.
  bool exists(const std::string& name) const;
  // Names of the entries, sorted.
  std::vector<std::string> entries() const;
  // Runs `exe` with argv[0] = `argv0` and the given arguments in this
  // directory; standard input is /dev/null.  With `unprivileged`, a run by
  // root drops to kOtherUser first (its group, no supplementary groups), so
  // that file permissions hold; exit status 122 when the switch is refused.
  // That user reaches only what share_program() and other_user_problem()
  // provide for.  A `file_size_limit` >= 0 (bytes) becomes the child's
  // RLIMIT_FSIZE, with SIGXFSZ at its default action, so that a program that
  // does not ignore it dies of it; its standard output and error then go
  // through pipes, which the limit does not touch.  With Cpus::one the
  // child's CPU affinity is set to one CPU before exec.
  RunResult run(const std::string& exe, const std::string& argv0,
                const std::vector<std::string>& args, bool unprivileged = false,
                std::int64_t file_size_limit = -1, Cpus cpus = Cpus::all) const;

  // Lets another user run `exe` here, wherever the build tree lies (a clone
  // under /root or in a mktemp -d directory is closed to other users): this
  // directory becomes 0755 and holds a copy of `exe`, mode 0755, under its
  // own name.  Returns the copy's path.
  std::string share_program(const std::string& exe) const;

  // Why a run with `unprivileged` would not stand for another user running
  // `exe` in this directory: the switch to kOtherUser is refused, or that
  // user cannot enter the directory or execute `exe`.  Empty when it can, or
  // when the caller is not root (the run then keeps the caller's identity).
  std::string other_user_problem(const std::string& exe) const;

 private:
  std::string path_;
};

// A fixture that runs every test in a new temporary directory, the working
// directory while the test runs, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Names of the entries of the working directory, sorted.
  static std::vector<std::string> Entries();

  std::filesystem::path dir_;

 private:
  std::filesystem::path old_dir_;
  std::unique_ptr<TempDir> temp_;
};

}  // namespace topbin::testing
