#include "runtime/task_hand_off.h"

#include "runtime/diagnostics.h"
#include "runtime/masked_fp_traps.h"

namespace topbin::runtime {

void TaskHandOff::post(HelperTask& task) noexcept {
  if (pending()) internal_error("task hand-off: a task posted while one is pending");
  if (!served_) {
    MaskedFpTraps masked;
    task.run_task();
    return;
  }
  task_ = &task;
  state_.store(kPosted, std::memory_order_release);
  // A helper running pieces sees the post when it looks for the next work.
  helper_wake_.raise();
}

void TaskHandOff::await() noexcept {
  std::uint32_t s = kPosted;
  // The exchange gives the task to exactly one of the two threads.
  if (state_.compare_exchange_strong(s, kIdle, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
    MaskedFpTraps masked;
    task_->run_task();
    return;
  }
  if (s == kIdle) return;
  ++helper_runs_;
  for (int i = 0; i < kWakePolls && s != kDone; ++i) {
    relax();
    s = state_.load(std::memory_order_acquire);
  }
  while (s != kDone) {
    // Say that this thread sleeps; a helper that finished meanwhile makes
    // the exchange fail and is seen done.
    if (s == kTaken &&
        !state_.compare_exchange_strong(s, kTaken | kOwnerSleeps, std::memory_order_seq_cst)) {
      continue;
    }
    futex_wait(state_, kTaken | kOwnerSleeps);
    s = state_.load(std::memory_order_acquire);
  }
  state_.store(kIdle, std::memory_order_relaxed);
}

bool TaskHandOff::run_posted() noexcept {
  std::uint32_t s = kPosted;
  // Most looks find nothing: only a posted task costs an exchange.
  if (state_.load(std::memory_order_relaxed) != kPosted ||
      !state_.compare_exchange_strong(s, kTaken, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
    return false;
  }
  task_->run_task();
  clear_trapped_flags();
  if ((state_.exchange(kDone, std::memory_order_acq_rel) & kOwnerSleeps) != 0) futex_wake(state_);
  return true;
}

}  // namespace topbin::runtime
