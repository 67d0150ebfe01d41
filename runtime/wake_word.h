// Waiting for another thread to change a word: a short bounded poll, then a
// futex wait, woken by the writer only when the waiter said that it sleeps.
// std::atomic::wait is not used: it spins with sched_yield before it sleeps,
// which costs a system call a spin on a machine with other work.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace topbin::runtime {

// Polls before sleeping, at most and at least.  Work handed between the two
// threads of a run follows within microseconds when the records come from
// the page cache, sooner than a sleeping thread wakes; polling longer would
// only take CPU time from other work on a busy machine.  A poll is a pause
// instruction and a load: some tens of microseconds in all at most.  A
// waiter whose polls keep ending in sleep (the other thread is descheduled,
// or has long work before the next change) polls less, down to a few
// microseconds, and polls longer again as soon as a poll sees the change.
inline constexpr int kWakePolls = 1 << 10;
inline constexpr int kFewestWakePolls = 1 << 5;

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// The futex word of an atomic word.
inline std::uint32_t* futex_word(const std::atomic<std::uint32_t>& value) noexcept {
  return const_cast<std::uint32_t*>(reinterpret_cast<const volatile std::uint32_t*>(&value));
}

// Sleeps while `value` holds `old`; may return early (a signal, a wake of
// an earlier change): the caller looks again.
inline void futex_wait(const std::atomic<std::uint32_t>& value, std::uint32_t old) noexcept {
  ::syscall(SYS_futex, futex_word(value), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

// Wakes one thread sleeping on `value`.
inline void futex_wake(const std::atomic<std::uint32_t>& value) noexcept {
  ::syscall(SYS_futex, futex_word(value), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A counter that one thread raises and another waits on (always the same
// one: the poll budget is the waiter's own).  The counter and the waiter's
// flag sit on cache lines of their own.
class WakeCounter {
 public:
  [[nodiscard]] std::uint32_t load() const noexcept {
    return value_.load(std::memory_order_acquire);
  }

  // Returns once the counter no longer holds `old`: a short bounded poll,
  // then sleep until the raiser's wake.  The waiter's flag is set while it
  // may sleep; raise() reads it after its change, and the waiter reads the
  // counter after setting it, so one of the two always sees the other (both
  // sequentially consistent).  Everything written before the raise is then
  // visible.
  void await_change(std::uint32_t old) noexcept {
    for (int i = 0; i < polls_; ++i) {
      if (value_.load(std::memory_order_acquire) != old) {
        // Seen while polling (not at once): polling paid.
        if (i > 0) polls_ = std::min(kWakePolls, 2 * polls_);
        return;
      }
      relax();
    }
    polls_ = std::max(kFewestWakePolls, polls_ / 2);
    sleeps_.store(1, std::memory_order_seq_cst);
    while (value_.load(std::memory_order_seq_cst) == old) futex_wait(value_, old);
    sleeps_.store(0, std::memory_order_relaxed);
  }

  // Adds one to the counter and wakes its waiter when it sleeps.
  void raise() noexcept {
    value_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeps_.load(std::memory_order_seq_cst) != 0) futex_wake(value_);
  }

  // raise() for a waiter that is about to look for the last time: woken
  // whether or not it said that it sleeps.
  void raise_and_wake() noexcept {
    value_.fetch_add(1, std::memory_order_seq_cst);
    futex_wake(value_);
  }

  // Sets the counter to 0, for the thread that raises it while nobody waits.
  void reset() noexcept { value_.store(0, std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<std::uint32_t> value_{0};
  alignas(64) std::atomic<std::uint32_t> sleeps_{0};
  // Polls before the next sleep; read and written by the waiter only.
  int polls_ = kWakePolls;
};

}  // namespace topbin::runtime
