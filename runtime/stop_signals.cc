#include "runtime/stop_signals.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/startup.h"
#include "runtime/unit_table.h"

namespace topbin::runtime {
namespace {

static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> installed{false};
std::atomic<bool> ending{false};

// The output field file as the handler sees it.  The name is copied once into
// a fixed buffer, so that the handler reads no heap memory.
std::atomic<bool> output_known{false};
std::atomic<bool> output_armed{false};
std::atomic<bool> output_regular{false};
std::atomic<bool> output_created{false};
std::atomic<int> output_fd{-1};
std::atomic<std::int64_t> output_whole_end{0};
std::atomic<std::int64_t> output_fields{0};
constexpr std::size_t kNameCap = 1024;
char output_name[kNameCap];
std::size_t output_name_length = 0;

// The handler's line: the output's name and about 250 bytes of text.
using LineBuffer = FixedLine<kNameCap + 256>;

const char* signal_name(int sig) noexcept {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// Says what the output holds after the cut.  Runs in the handler.
void describe_output(LineBuffer& line) noexcept {
  // Stopped before the files were bound: the run has touched no field file.
  if (!output_known.load()) {
    line.add(": no field file written");
    return;
  }
  line.add(": ");
  line.add(std::string_view(output_name, output_name_length));
  const std::int64_t fields = output_fields.load();
  if (!output_armed.load()) {
    // A file that did not exist before this run is new, not unchanged.
    line.add(output_created.load() ? " created empty" : " unchanged");
    return;
  }
  if (!output_regular.load()) {
    line.add(" not cut (not a regular file); ");
    line.add_number(fields);
    line.add(fields == 1 ? " field written" : " fields written");
    return;
  }
  // The whole fields end here: drop any part of a field written after them.
  if (::ftruncate(output_fd.load(), static_cast<off_t>(output_whole_end.load())) != 0) {
    line.add(" could not be cut back to its last whole field");
    return;
  }
  if (fields == 0) {
    line.add(" holds no field");
    return;
  }
  line.add(" holds the ");
  line.add_number(fields);
  line.add(fields == 1 ? " field written before" : " fields written before");
}

// The handlers block each other (sa_mask), so this runs once per process.
void on_stop_signal(int sig) {
  const int saved_errno = errno;
  LineBuffer line;
  line.add_program_prefix();
  line.add("stopped by ");
  line.add(signal_name(sig));
  // What the listing holds is written out also while the run ends through
  // its own paths: the final flush may be the write this signal cut short.
  write_buffered_for_signal();
  if (!ending.load()) describe_output(line);
  line.add("\n");
  write_without_waiting(2, line.text());

  // Die of the same signal: default action, then the signal raised again
  // and let through.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::raise(sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  errno = saved_errno;
  ::_exit(128 + sig);
}

}  // namespace

void write_without_waiting(int fd, std::string_view text) noexcept {
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    if (!regular) {
      pollfd ready{fd, POLLOUT, 0};
      const int n = ::poll(&ready, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || (ready.revents & POLLOUT) == 0) return;
    }
    const ssize_t n = ::write(fd, data, regular ? size : std::min<std::size_t>(size, PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void add_stop_signals(sigset_t& set) noexcept {
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
}

void install_stop_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  add_stop_signals(stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started the run (nohup, a background
    // job's SIGINT) stays ignored.
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &stop, nullptr);
  }
  installed.store(true);
}

bool stop_signals_installed() noexcept { return installed.load(std::memory_order_relaxed); }

StopSignalBlock::StopSignalBlock() noexcept {
  if (!stop_signals_installed()) return;
  sigset_t set;
  sigemptyset(&set);
  add_stop_signals(set);
  active_ = ::pthread_sigmask(SIG_BLOCK, &set, &old_) == 0;
}

StopSignalBlock::~StopSignalBlock() {
  if (active_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void note_output_file(int fd, bool regular, std::string_view name, bool created) noexcept {
  if (output_known.load(std::memory_order_relaxed)) return;
  StopSignalBlock block;
  output_name_length = std::min(name.size(), kNameCap);
  std::memcpy(output_name, name.data(), output_name_length);
  output_fd.store(fd);
  output_regular.store(regular);
  output_created.store(created);
  output_known.store(true);
}

void note_output_field_start(int fd, bool regular, std::string_view name, std::int64_t whole_end,
                             std::int64_t fields) noexcept {
  note_output_file(fd, regular, name);
  output_whole_end.store(whole_end);
  output_fields.store(fields);
  output_armed.store(true);
}

void note_output_field_end(std::int64_t whole_end, std::int64_t fields) noexcept {
  output_fields.store(fields);
  output_whole_end.store(whole_end);
}

void note_run_ending() noexcept { ending.store(true); }

}  // namespace topbin::runtime
