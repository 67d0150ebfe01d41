// Handing one task at a time from the thread that owns a helper thread to
// that helper: the owner posts a task and goes on with its own work; the
// helper runs the task when it next looks; the owner later awaits it, and
// takes it back to run it itself when the helper has not taken it by then.
// A helper that the system does not run (a machine busy with other work)
// then costs nothing, where waiting for it would cost the rest of its time
// slice.
//
// One atomic word holds the hand-off's state: idle, posted, taken by the
// helper, or done, and whether the owner sleeps until it is done.  Only the
// owner moves it from idle to posted and from done (or posted, taking the
// task back) to idle; only the helper moves it from posted to taken and
// from taken to done.  So the owner alone can see whether a task is
// pending, and exactly one of the two threads runs a task posted.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/wake_word.h"

namespace topbin::runtime {

// Work that a helper runs once, outside the joins.  It runs with every
// signal blocked and the floating-point exceptions masked, so it must print
// nothing and stop nothing: it keeps its outcome for the owner.
class HelperTask {
 public:
  virtual void run_task() noexcept = 0;

 protected:
  HelperTask() = default;
  ~HelperTask() = default;
  HelperTask(const HelperTask&) = default;
  HelperTask& operator=(const HelperTask&) = default;
};

class TaskHandOff {
 public:
  // `helper_wake` is the counter the helper waits on for any work; a post
  // raises it.
  explicit TaskHandOff(WakeCounter& helper_wake) noexcept : helper_wake_(helper_wake) {}
  TaskHandOff(const TaskHandOff&) = delete;
  TaskHandOff& operator=(const TaskHandOff&) = delete;

  // --- On the owner ---

  // Hands `task` to the helper and returns at once.  Without a helper
  // (served(false)) the task runs here, with the trapped exceptions masked,
  // before this returns.  Only when no task is pending; from here to
  // await() the task owns whatever memory it works on.  A task posted while
  // one is pending ends the run as an internal error.
  void post(HelperTask& task) noexcept;

  // Returns once the task posted last has run (at once when none is
  // pending); everything it wrote is then visible here.  A task the helper
  // has not taken yet is taken back and run here.
  void await() noexcept;

  // True from post() to the await() after it.
  [[nodiscard]] bool pending() const noexcept {
    return state_.load(std::memory_order_relaxed) != kIdle;
  }

  // True while the task posted is still to run or running on the helper.
  [[nodiscard]] bool helper_busy() const noexcept {
    const std::uint32_t s = state_.load(std::memory_order_acquire) & ~kOwnerSleeps;
    return s == kPosted || s == kTaken;
  }

  // Tasks the helper ran (not those taken back or run without a helper).
  [[nodiscard]] std::int64_t helper_runs() const noexcept { return helper_runs_; }

  // Whether a helper serves the hand-off; set by the helper's owner when it
  // starts and stops the helper, with no task pending.
  void served(bool by_helper) noexcept { served_ = by_helper; }

  // --- On the helper ---

  // Runs the task posted, if the owner has not taken it back; true when it
  // ran one.  Clears the trapped exceptions' flags after it.
  bool run_posted() noexcept;

 private:
  static constexpr std::uint32_t kIdle = 0;
  static constexpr std::uint32_t kPosted = 1;
  static constexpr std::uint32_t kTaken = 2;
  static constexpr std::uint32_t kDone = 3;
  static constexpr std::uint32_t kOwnerSleeps = 4;  // with kTaken: wake the owner at kDone

  WakeCounter& helper_wake_;
  bool served_ = false;           // on the owner
  std::int64_t helper_runs_ = 0;  // on the owner
  HelperTask* task_ = nullptr;    // written by the owner before it posts
  alignas(64) std::atomic<std::uint32_t> state_{kIdle};
};

}  // namespace topbin::runtime
