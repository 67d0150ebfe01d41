#include "runtime/helper_thread.h"

#include <fenv.h>
#include <sched.h>
#include <signal.h>

namespace topbin::runtime {
namespace {

// The exceptions that end a run when trapped (see enable_fp_traps).
constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Polls before sleeping: jobs follow each other within microseconds, far
// sooner than a sleeping thread wakes.  About a millisecond of polling.
constexpr int kPolls = 1 << 14;

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Returns when `value` no longer holds `old`.
void await_change(const std::atomic<std::uint32_t>& value, std::uint32_t old) noexcept {
  for (int i = 0; i < kPolls; ++i) {
    if (value.load(std::memory_order_acquire) != old) return;
    relax();
  }
  while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

}  // namespace

int available_cpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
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

bool MaskedFpTraps::raised() const noexcept { return trapped_flags_raised(); }

HelperThread::~HelperThread() {
  if (!started_) return;
  post(nullptr, nullptr);
  ::pthread_join(thread_, nullptr);
}

bool HelperThread::start() noexcept {
  if (started_) return true;
  // The thread inherits the signal mask: every signal stays blocked on it,
  // so that the termination handlers and the trap handler run on the main
  // thread only.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  started_ = ::pthread_create(&thread_, nullptr, &HelperThread::body, this) == 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started_;
}

void* HelperThread::body(void* self) {
  static_cast<HelperThread*>(self)->serve();
  return nullptr;
}

void HelperThread::serve() {
  // The work raises exceptions into flags that wait() reports.
  ::fedisableexcept(FE_ALL_EXCEPT);
  std::uint32_t seen = 0;
  for (;;) {
    await_change(posted_, seen);
    seen = posted_.load(std::memory_order_acquire);
    if (work_ == nullptr) return;
    std::feclearexcept(kTrapped);
    work_(context_);
    raised_ = std::fetestexcept(kTrapped) != 0;
    done_.store(seen, std::memory_order_release);
    done_.notify_one();
  }
}

void HelperThread::post(Work work, void* context) noexcept {
  work_ = work;
  context_ = context;
  posted_.store(++sequence_, std::memory_order_release);
  posted_.notify_one();
}

bool HelperThread::wait() noexcept {
  await_change(done_, sequence_ - 1);
  return raised_;
}

}  // namespace topbin::runtime
