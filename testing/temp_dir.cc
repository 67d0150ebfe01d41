/*
 * Gives tests scratch files and directories, and starts programs inside them with chosen limits
 * and identity. TempDir owns one directory from constructor to destructor; its run() forks,
 * prepares the child, executes the program and gathers status, output and peak memory. Output
 * comes back through two files in that directory, or through pipes emptied by drain() when a file
 * size limit is set. TempDirTest makes such a directory the process-wide working directory, so
 * SetUp and TearDown must pair. PipeFeed serves readers that need a pipe instead of a file.
 */
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace topbin::testing {

// The process id keeps parallel test processes apart and the counter keeps calls apart: stem "a"
// in process 123 gives topbin_a_123_1, then topbin_a_123_2. The remove clears a leftover from an
// earlier process with the same id.
std::string temp_path(std::string_view stem) {
  static int counter = 0;
  std::string path = ::testing::TempDir();
  path += "topbin_";
  path += stem;
  path += "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::remove(path.c_str());
  return path;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this function only; the calling test runs on with the failure
  // recorded.
  ASSERT_NE(f, nullptr) << path;
  // An empty vector may have a null data(), so fwrite is skipped; fopen has already left the file
  // empty.
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

Bytes read_file(const std::string& path) {
  const std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This also fails when the kernel's CPU mask is larger than cpu_set_t; the answer is then 1.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

namespace {

// Directory iteration has no defined order, so the sort is what makes lists comparable. Hidden
// names are included.
std::vector<std::string> sorted_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Reads both pipes to their end, whichever the child fills first.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed write end may report only POLLHUP,
      // and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the finished pipe no longer wakes the loop while
        // the other is still open.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

TempDir::TempDir(std::string_view stem) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards. The directory
  // starts with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into ec because an exception leaving a destructor would end the test program.
  std::error_code ec;
  // Give back permissions a test may have removed, then clean up.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  // The iterator enters a directory only when it advances, so the loop body has reopened a closed
  // directory by then.
  for (auto& p : std::filesystem::recursive_directory_iterator(path_, ec)) {
    std::filesystem::permissions(p.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  write_text(file(name), bytes);
}

std::string TempDir::read(const std::string& name) const { return read_text(file(name)); }

bool TempDir::exists(const std::string& name) const {
  // lstat does not follow links, so a dangling link counts as existing, unlike in the free
  // function exists().
  struct stat st {};
  return lstat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::entries() const { return sorted_entries(path_); }

RunResult TempDir::run(const std::string& exe, const std::string& argv0,
                       const std::vector<std::string>& args, bool unprivileged,
                       std::int64_t file_size_limit, Cpus cpus) const {
  RunResult r;
  const bool limited = file_size_limit >= 0;
  std::string out_path = path_ + "/.stdout";
  std::string err_path = path_ + "/.stderr";
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (limited && (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(path_.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    // Opened before the switch of user, so an unprivileged child can write its output even where
    // it may not create files.
    int out = limited ? out_pipe[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = limited ? err_pipe[1] : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (limited) {
      close(out_pipe[0]);
      close(err_pipe[0]);
      close(out_pipe[1]);
      close(err_pipe[1]);
#if defined(__SANITIZE_THREAD__)
      // The thread sanitizer's runtime writes a scratch file before main, so
      // under a zero limit it would die of SIGXFSZ before the program can
      // ignore it.  The other builds check that the program ignores it.
      signal(SIGXFSZ, SIG_IGN);
#else
      // An ignored signal stays ignored across exec, so the default must be set here explicitly.
      signal(SIGXFSZ, SIG_DFL);
#endif
      rlimit limit{};
      limit.rlim_cur = static_cast<rlim_t>(file_size_limit);
      limit.rlim_max = static_cast<rlim_t>(file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
    }
    if (cpus == Cpus::one) {
      // The first CPU the test may use.
      cpu_set_t set;
      CPU_ZERO(&set);
      if (sched_getaffinity(0, sizeof set, &set) != 0) _exit(121);
      int first = 0;
      while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
      CPU_ZERO(&set);
      CPU_SET(first, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(121);
    }
    // The switch comes after the directory change, the opens and the limits, which therefore run
    // with the caller's rights.
    if (unprivileged && getuid() == 0 && !become_other_user()) _exit(122);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  if (limited) {
    // The parent's copies of the write ends must be closed, or drain() would never see the end of
    // the pipes.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Draining comes before the wait: a child blocked on a full pipe would never exit.
    drain(out_pipe[0], err_pipe[0], r.out, r.err);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would mix in earlier runs.
  wait4(pid, &status, 0, &usage);
  r.peak_rss_kib = usage.ru_maxrss;
  // A child killed by SIGABRT (6) yields 128 + 6 = 134.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!limited) {
    r.out = read(".stdout");
    r.err = read(".stderr");
    // Both files go once read, so entries() shows only what the program left behind.
    unlink(out_path.c_str());
    unlink(err_path.c_str());
  }
  return r;
}

std::string TempDir::share_program(const std::string& exe) const {
  const std::string copy = file(std::filesystem::path(exe).filename().string());
  std::filesystem::copy_file(exe, copy, std::filesystem::copy_options::overwrite_existing);
  // The directory needs opening too, since mkdtemp made it accessible to its owner alone.
  if (chmod(copy.c_str(), 0755) != 0 || chmod(path_.c_str(), 0755) != 0) std::abort();
  return copy;
}

std::string TempDir::other_user_problem(const std::string& exe) const {
  if (getuid() != 0) return "";
  // The child reports by its exit status alone.
  enum : int { kReady = 0, kRefused = 1, kNoEntry = 2, kNoExec = 3 };
  // The switch of user cannot be undone, so a child tries it and the test process stays root.
  const pid_t pid = fork();
  if (pid == 0) {
    if (!become_other_user()) _exit(kRefused);
    if (chdir(path_.c_str()) != 0) _exit(kNoEntry);
    // access() checks the real user id, which setuid by root has changed as well.
    _exit(access(exe.c_str(), X_OK) == 0 ? kReady : kNoExec);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return "cannot start a process to try uid " + std::to_string(kOtherUser);
  }
  const std::string user = "uid " + std::to_string(kOtherUser);
  switch (WEXITSTATUS(status)) {
    case kReady:
      return "";
    case kRefused:
      return "the system refuses the switch to " + user;
    case kNoEntry:
      return user + " cannot enter " + path_ + " (a directory above it is closed to others)";
    default:
      return user + " cannot execute " + exe;
  }
}

bool become_other_user() {
  // The user id goes last: once it is given up, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(kOtherUser)) == 0 &&
         setuid(static_cast<uid_t>(kOtherUser)) == 0;
}

void TempDirTest::SetUp() {
  old_dir_ = std::filesystem::current_path();
  temp_ = std::make_unique<TempDir>();
  dir_ = temp_->path();
  std::filesystem::current_path(dir_);
}

void TempDirTest::TearDown() {
  // The working directory is restored first, so that the process does not stand in a removed
  // directory.
  std::filesystem::current_path(old_dir_);
  temp_.reset();
}

std::vector<std::string> TempDirTest::Entries() { return sorted_entries("."); }

PipeFeed::PipeFeed(const Bytes& bytes) {
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::pipe(fds_), 0);
  writer_ = std::thread([this, &bytes] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may block while the pipe is full and may take only part of the rest, hence the
      // running count.
      const ssize_t n = ::write(fds_[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds_[1]);
  });
}

// The read end closes before the join: a writer blocked on a full pipe then gets an error and
// ends, where joining first could wait forever.
PipeFeed::~PipeFeed() {
  ::close(fds_[0]);
  writer_.join();
}

}  // namespace topbin::testing
