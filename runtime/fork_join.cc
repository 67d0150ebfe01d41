#include "runtime/fork_join.h"

#include <fcntl.h>
#include <fenv.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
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

// The futex word of an atomic counter.  std::atomic::wait is not used: it
// spins with sched_yield before it sleeps, which costs a system call a spin
// on a machine with other work.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* futex_word(const std::atomic<std::uint32_t>& value) noexcept {
  return const_cast<std::uint32_t*>(reinterpret_cast<const volatile std::uint32_t*>(&value));
}

// Sleeps while `value` holds `old`; may return early (a signal, a wake of
// an earlier change): the caller looks again.
void futex_wait(const std::atomic<std::uint32_t>& value, std::uint32_t old) noexcept {
  ::syscall(SYS_futex, futex_word(value), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

void futex_wake(const std::atomic<std::uint32_t>& value) noexcept {
  ::syscall(SYS_futex, futex_word(value), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Returns once `value` no longer holds `old`: a short bounded poll, then
// sleep until the writer's wake.  `sleeps` is set while this thread may
// sleep; publish() reads it after its change, and this thread reads `value`
// after setting it, so one of the two always sees the other (both sequentially
// consistent).
void await_change(const std::atomic<std::uint32_t>& value, std::uint32_t old,
                  std::atomic<std::uint32_t>& sleeps) noexcept {
  for (int i = 0; i < kPolls; ++i) {
    if (value.load(std::memory_order_acquire) != old) return;
    relax();
  }
  sleeps.store(1, std::memory_order_seq_cst);
  while (value.load(std::memory_order_seq_cst) == old) futex_wait(value, old);
  sleeps.store(0, std::memory_order_relaxed);
}

// Adds one to `value` for a thread that waits in await_change, and wakes it
// when it sleeps.
void publish(std::atomic<std::uint32_t>& value, const std::atomic<std::uint32_t>& sleeps) noexcept {
  value.fetch_add(1, std::memory_order_seq_cst);
  if (sleeps.load(std::memory_order_seq_cst) != 0) futex_wake(value);
}

// Nanoseconds of the monotonic clock.
std::int64_t now_ns() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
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
  await_task();
  stopping_.store(true, std::memory_order_release);
  posted_.fetch_add(1, std::memory_order_seq_cst);
  futex_wake(posted_);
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
    await_change(posted_, seen, helper_sleeps_);
    seen = posted_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    // A task handed over is run first: the owner posted it before any join
    // it may be waiting on now, and takes that join's pieces meanwhile.
    if (HelperTask* task = task_.exchange(nullptr, std::memory_order_acq_rel)) {
      task->run_task();
      clear_trapped_flags();
      publish(tasks_done_, owner_task_sleeps_);
    }
    // A claim made from the current join's word orders this thread after
    // the owner's writes for that join, its work pointer included, and the
    // owner does not end the join before the claimed piece is done.
    for (std::int64_t piece = claim(); piece >= 0; piece = claim()) {
      PieceWork* work = work_.load(std::memory_order_acquire);
      clear_trapped_flags();
      work->run_piece(piece);
      publish(helper_done_, owner_sleeps_);
    }
  }
}

bool ForkJoin::run_shared(PieceWork& work, std::int64_t pieces, std::int64_t& mine) noexcept {
  // The helper finished every piece it claimed of the join before (the
  // owner waited for them), so these stores race with nothing.
  work_.store(&work, std::memory_order_relaxed);
  helper_done_.store(0, std::memory_order_relaxed);
  ++joins_;
  claims_.store(std::uint64_t{joins_} << 32 | static_cast<std::uint64_t>(pieces),
                std::memory_order_release);
  const std::int64_t start = now_ns();
  publish(posted_, helper_sleeps_);
  {
    MaskedFpTraps masked;
    for (std::int64_t piece = claim(); piece >= 0; piece = claim()) {
      clear_trapped_flags();
      work.run_piece(piece);
      ++mine;
    }
  }
  const std::int64_t own_end = now_ns();
  // Only the pieces the helper claimed are left: wait for them.
  for (;;) {
    const std::uint32_t done = helper_done_.load(std::memory_order_acquire);
    if (mine + done >= pieces) break;
    await_change(helper_done_, done, owner_sleeps_);
  }
  const std::int64_t helper_pieces = pieces - mine;
  if (helper_pieces == 0) return false;  // woken for nothing
  // The join was worth it when the caller waited for the helper less than
  // half the time its pieces would have taken the caller, at the caller's
  // pace in this join.  A helper descheduled in the middle of a piece makes
  // the caller wait a time slice of the system, far longer.
  const std::int64_t waited = now_ns() - own_end;
  const std::int64_t own = own_end - start;
  return mine == 0 || 2 * waited * mine <= own * helper_pieces;
}

void ForkJoin::judge(bool kept_up) noexcept {
  if (kept_up) {
    solo_next_ = std::max(solo_next_ / 2, kFirstSoloJoins);
    return;
  }
  ++tally_.late;
  solo_left_ = solo_next_;
  solo_next_ = std::min(solo_next_ * 2, kMostSoloJoins);
}

void ForkJoin::pass_join() noexcept {
  if (started_ && solo_left_ > 0) {
    --solo_left_;
    ++tally_.solo;
  }
}

void ForkJoin::post_task(HelperTask& task) noexcept {
  check_owner("post_task");
  if (task_pending_) internal_error("fork-join: a task posted while one is pending");
  if (!started_) {
    MaskedFpTraps masked;
    task.run_task();
    return;
  }
  task_pending_ = true;
  ++tasks_posted_;
  ++tally_.tasks;
  task_.store(&task, std::memory_order_release);
  // The helper wakes on posted_ as for a join; one that is running pieces
  // sees the change when it looks for the next join.
  publish(posted_, helper_sleeps_);
}

void ForkJoin::await_task() noexcept {
  if (!task_pending_) return;
  check_owner("await_task");
  // A task the helper has not taken yet is taken back and run here, as
  // post_task runs it without a helper: a helper that the system does not
  // run (a machine busy with other work) then costs nothing, where waiting
  // for it would cost the rest of its time slice.  The exchange gives the
  // task to exactly one of the two threads.
  if (HelperTask* task = task_.exchange(nullptr, std::memory_order_acq_rel)) {
    --tasks_posted_;
    --tally_.tasks;
    task_pending_ = false;
    MaskedFpTraps masked;
    task->run_task();
    return;
  }
  for (;;) {
    const std::uint32_t done = tasks_done_.load(std::memory_order_acquire);
    if (done == tasks_posted_) break;
    await_change(tasks_done_, done, owner_task_sleeps_);
  }
  task_pending_ = false;
}

std::int64_t ForkJoin::run(PieceWork& work, std::int64_t pieces) noexcept {
  check_owner("run");
  if (pieces < 0 || pieces > kMaxJoinPieces) internal_error("fork-join: piece count out of range");
  running_ = true;
  std::int64_t mine = 0;
  if (started_ && pieces > 1 && solo_left_ == 0) {
    ++tally_.shared;
    // A helper still busy with a task claims late or not at all: that is
    // no sign of a helper the system does not run, and is not held against
    // it (nor for it).
    const bool busy = task_pending_ && tasks_done_.load(std::memory_order_acquire) != tasks_posted_;
    const bool kept_up = run_shared(work, pieces, mine);
    if (busy) {
      ++tally_.busy;
    } else {
      judge(kept_up);
    }
  } else {
    pass_join();
    MaskedFpTraps masked;
    for (std::int64_t piece = 0; piece < pieces; ++piece) {
      clear_trapped_flags();
      work.run_piece(piece);
    }
    mine = pieces;
  }
  running_ = false;
  return pieces - mine;
}

}  // namespace topbin::runtime
