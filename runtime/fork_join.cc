#include "runtime/fork_join.h"

#include <fcntl.h>
#include <fenv.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "runtime/diagnostics.h"

namespace topbin::runtime {
namespace {

// The exceptions that end a run when trapped (see enable_fp_traps).
constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Polls before sleeping.  A join follows the one before within microseconds
// when the records come from the page cache, sooner than a sleeping thread
// wakes; polling longer would only take CPU time from other work on a busy
// machine.  A poll is a pause instruction and a load: some tens of
// microseconds in all.
constexpr int kPolls = 1 << 10;

constexpr std::uint64_t kPieceMask = 0xFFFF;

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Returns once `value` no longer holds `old`: a short bounded poll, then
// sleep until the writer's notify.
void await_change(const std::atomic<std::uint32_t>& value, std::uint32_t old) noexcept {
  for (int i = 0; i < kPolls; ++i) {
    if (value.load(std::memory_order_acquire) != old) return;
    relax();
  }
  while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

// A whole small file (a control group's setting) as text; empty when it
// cannot be read.
std::string read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool parse_int(std::string_view text, std::int64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data();
}

// The CPUs the quotas of the control group at `path` (as /proc/self/cgroup
// names it, from "/") and of every group above it allow.
int cpus_within_cgroups(int cpus, std::string path, bool v2) {
  for (;;) {
    std::int64_t quota = -1;
    std::int64_t period = 0;
    if (v2) {
      // "max 100000" or "QUOTA PERIOD", in microseconds.
      const std::string text = read_small_file("/sys/fs/cgroup" + path + "/cpu.max");
      const std::size_t space = text.find(' ');
      if (space != std::string::npos && !text.starts_with("max") &&
          parse_int(std::string_view(text).substr(space + 1), period)) {
        parse_int(text, quota);
      }
    } else {
      const std::string base = "/sys/fs/cgroup/cpu" + path;
      if (parse_int(read_small_file(base + "/cpu.cfs_quota_us"), quota)) {
        parse_int(read_small_file(base + "/cpu.cfs_period_us"), period);
      }
    }
    cpus = cpus_within_quota(cpus, quota, period);
    if (path.empty() || path == "/") return cpus;
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}

// The quota of this process's control group: the v2 entry "0::PATH", or the
// v1 entry of the cpu controller "N:...cpu...:PATH".
int cpus_within_own_cgroup(int cpus) {
  const std::string table = read_small_file("/proc/self/cgroup");
  std::string_view rest = table;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (line.starts_with("0::")) return cpus_within_cgroups(cpus, path, true);
    for (std::string_view c = controllers; !c.empty();) {
      const std::size_t comma = c.find(',');
      if (c.substr(0, comma) == "cpu") return cpus_within_cgroups(cpus, path, false);
      c = comma == std::string_view::npos ? std::string_view() : c.substr(comma + 1);
    }
  }
  return cpus;
}

}  // namespace

int cpus_within_quota(int cpus, std::int64_t quota, std::int64_t period) noexcept {
  if (quota < 0 || period <= 0) return cpus;
  const std::int64_t allowed = std::max<std::int64_t>(quota / period, 1);
  return allowed < cpus ? static_cast<int>(allowed) : cpus;
}

int available_cpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  if (count < 2) return 1;
  return cpus_within_own_cgroup(count);
}

MaskedFpTraps::MaskedFpTraps() noexcept {
  const int enabled = ::fedisableexcept(kTrapped);
  enabled_ = enabled > 0 ? enabled & kTrapped : 0;
  std::feclearexcept(kTrapped);
}

MaskedFpTraps::~MaskedFpTraps() {
  // A flag left set would trap at once once its trap is enabled again.
  std::feclearexcept(kTrapped);
  if (enabled_ != 0) ::feenableexcept(enabled_);
}

bool trapped_flags_raised() noexcept { return std::fetestexcept(kTrapped) != 0; }

void clear_trapped_flags() noexcept { std::feclearexcept(kTrapped); }

bool MaskedFpTraps::raised() const noexcept { return trapped_flags_raised(); }

ForkJoin::~ForkJoin() { stop(); }

bool ForkJoin::start() noexcept {
  if (started_) return true;
  owner_ = ::pthread_self();
  stopping_.store(false, std::memory_order_relaxed);
  // The thread inherits the signal mask: every signal stays blocked on it,
  // so that the termination handlers and the trap handler run on the main
  // thread only.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  started_ = ::pthread_create(&thread_, nullptr, &ForkJoin::body, this) == 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started_;
}

void ForkJoin::check_owner(const char* what) const noexcept {
  if (running_) internal_error(std::string("fork-join: ") + what + " during a join");
  if (started_ && ::pthread_equal(owner_, ::pthread_self()) == 0) {
    internal_error(std::string("fork-join: ") + what + " from a thread that does not own it");
  }
}

void ForkJoin::stop() noexcept {
  if (!started_) return;
  check_owner("stop");
  stopping_.store(true, std::memory_order_release);
  posted_.fetch_add(1, std::memory_order_release);
  posted_.notify_one();
  ::pthread_join(thread_, nullptr);
  started_ = false;
}

void* ForkJoin::body(void* self) {
  static_cast<ForkJoin*>(self)->serve();
  return nullptr;
}

std::int64_t ForkJoin::claim() noexcept {
  std::uint64_t word = claims_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t next = (word >> 16) & kPieceMask;
    if (next >= (word & kPieceMask)) return -1;
    if (claims_.compare_exchange_weak(word, word + (std::uint64_t{1} << 16),
                                      std::memory_order_acq_rel, std::memory_order_acquire)) {
      return static_cast<std::int64_t>(next);
    }
  }
}

void ForkJoin::serve() {
  // Pieces raise exceptions into flags that they test themselves.
  ::fedisableexcept(FE_ALL_EXCEPT);
  std::uint32_t seen = 0;
  for (;;) {
    await_change(posted_, seen);
    seen = posted_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    // A claim made from the current join's word orders this thread after
    // the owner's writes for that join, its work pointer included, and the
    // owner does not end the join before the claimed piece is done.
    for (std::int64_t piece = claim(); piece >= 0; piece = claim()) {
      PieceWork* work = work_.load(std::memory_order_acquire);
      clear_trapped_flags();
      work->run_piece(piece);
      helper_done_.fetch_add(1, std::memory_order_release);
      helper_done_.notify_one();
    }
  }
}

std::int64_t ForkJoin::run(PieceWork& work, std::int64_t pieces) noexcept {
  check_owner("run");
  if (pieces < 0 || pieces > kMaxPieces) internal_error("fork-join: piece count out of range");
  running_ = true;
  std::int64_t mine = 0;
  const bool shared = started_ && pieces > 1;
  if (shared) {
    // The helper finished every piece it claimed of the join before (the
    // owner waited for them), so these stores race with nothing.
    work_.store(&work, std::memory_order_relaxed);
    helper_done_.store(0, std::memory_order_relaxed);
    ++joins_;
    claims_.store(std::uint64_t{joins_} << 32 | static_cast<std::uint64_t>(pieces),
                  std::memory_order_release);
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_one();
  }
  {
    MaskedFpTraps masked;
    if (shared) {
      for (std::int64_t piece = claim(); piece >= 0; piece = claim()) {
        clear_trapped_flags();
        work.run_piece(piece);
        ++mine;
      }
    } else {
      for (std::int64_t piece = 0; piece < pieces; ++piece) {
        clear_trapped_flags();
        work.run_piece(piece);
      }
      mine = pieces;
    }
  }
  // Only the pieces the helper claimed are left: wait for them.
  for (;;) {
    const std::uint32_t done = helper_done_.load(std::memory_order_acquire);
    if (mine + done >= pieces) break;
    await_change(helper_done_, done);
  }
  running_ = false;
  return pieces - mine;
}

}  // namespace topbin::runtime
