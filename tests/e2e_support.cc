#include "tests/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace topbin::e2e {

WorkDir::WorkDir() {
  char tmpl[] = "/tmp/topbin_e2eXXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  path_ = tmpl;
}

WorkDir::~WorkDir() {
  std::error_code ec;
  // Restore permissions a test may have removed, then clean up.
  for (auto& p : std::filesystem::recursive_directory_iterator(path_, ec)) {
    std::filesystem::permissions(p.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void WorkDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string WorkDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WorkDir::exists(const std::string& name) const {
  struct stat st {};
  return lstat(file(name).c_str(), &st) == 0;
}

namespace {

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
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

RunResult WorkDir::run(const std::string& exe, const std::string& argv0,
                       const std::vector<std::string>& args, bool unprivileged,
                       std::int64_t file_size_limit) const {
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
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      limit.rlim_cur = static_cast<rlim_t>(file_size_limit);
      limit.rlim_max = static_cast<rlim_t>(file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
    }
    if (unprivileged && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(122);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  if (limited) {
    close(out_pipe[1]);
    close(err_pipe[1]);
    drain(out_pipe[0], err_pipe[0], r.out, r.err);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!limited) {
    r.out = read(".stdout");
    r.err = read(".stderr");
    unlink(out_path.c_str());
    unlink(err_path.c_str());
  }
  return r;
}

std::string topbin_exe() { return TOPBIN_EXE; }
std::string fldinfo_exe() { return FLDINFO_EXE; }
std::string fieldgen_exe() { return FIELDGEN_EXE; }

std::string marker(std::uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return s;
}

std::string word(std::int64_t w) {
  auto u = static_cast<std::uint64_t>(w);
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  return s;
}

std::string real(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return word(static_cast<std::int64_t>(u));
}

std::string text4(const char* four) {
  return std::string("    ") + four[3] + four[2] + four[1] + four[0];
}

Label grid(std::int64_t nstep, std::int64_t dim1, std::int64_t dim2, std::int64_t npack) {
  Label l;
  l.nstep = nstep;
  l.dim1 = dim1;
  l.dim2 = dim2;
  l.npack = npack;
  return l;
}

std::string label_record(const Label& l) {
  return marker(64) + text4(l.kind) + word(l.nstep) + text4(l.name) + word(l.level) + word(l.dim1) +
         word(l.dim2) + word(l.extra) + word(l.npack) + marker(64);
}

std::string data_record(const std::vector<std::int64_t>& words) {
  std::string s = marker(static_cast<std::uint32_t>(8 * words.size()));
  for (std::int64_t w : words) s += word(w);
  return s + marker(static_cast<std::uint32_t>(8 * words.size()));
}

std::string field1(const Label& l, const std::vector<double>& values) {
  std::string s = label_record(l) + marker(static_cast<std::uint32_t>(8 * values.size()));
  for (double v : values) s += real(v);
  return s + marker(static_cast<std::uint32_t>(8 * values.size()));
}

std::string field1(const Label& l, std::initializer_list<double> values) {
  return field1(l, std::vector<double>(values));
}

std::string card(std::initializer_list<const char*> fields) {
  std::string c(10, ' ');
  for (const char* f : fields) {
    std::string s = f;
    c += std::string(10 - s.size(), ' ') + s;
  }
  return c + "\n";
}

std::string right(std::int64_t v, std::size_t width) {
  std::string s = std::to_string(v);
  if (s.size() > width) return std::string(width, '*');
  return std::string(width - s.size(), ' ') + s;
}

std::string v22(std::int64_t v) { return right(v, 22); }

std::string count_lines(std::int64_t nin, std::int64_t nout) {
  return "0" + right(nin, 10) + " RECORD(S) PROCESSED.\n0" + right(nout, 10) +
         " RECORD(S) WRITTEN OUT.\n";
}

std::string end_line(std::int64_t n) {
  std::string fill(8, n >= 0 ? '-' : '*');
  std::string line = "0" + fill + "  END  TOPBIN  ";
  for (int i = 0; i < 9; ++i) line += fill;
  return line + right(n, 8) + "\n";
}

std::string prtlab_line(const Label& l) {
  return std::string(" ") + l.kind + right(l.nstep, 10) + "  " + l.name + right(l.level, 10) +
         right(l.dim1, 8) + right(l.dim2, 8) + right(l.extra, 8) + right(l.npack, 8) + "\n";
}

}  // namespace topbin::e2e
