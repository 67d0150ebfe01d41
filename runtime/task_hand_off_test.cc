#include "runtime/task_hand_off.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/exit_status.h"

namespace topbin::runtime {
namespace {

// Adds one to its count each time it runs and notes the thread.
class Counted final : public HelperTask {
 public:
  void run_task() noexcept override {
    ++runs;
    on_owner = std::this_thread::get_id() == owner_;
  }
  int runs = 0;
  bool on_owner = false;

 private:
  std::thread::id owner_ = std::this_thread::get_id();
};

// A helper made of a plain thread that looks for a task whenever its wake
// counter moves, until told to stop.
class PlainHelper {
 public:
  explicit PlainHelper(TaskHandOff& tasks, WakeCounter& wake) : wake_(wake) {
    thread_ = std::thread([this, &tasks] {
      std::uint32_t seen = 0;
      for (;;) {
        wake_.await_change(seen);
        seen = wake_.load();
        if (stop_.load()) return;
        (void)tasks.run_posted();
      }
    });
  }
  ~PlainHelper() {
    stop_.store(true);
    wake_.raise_and_wake();
    thread_.join();
  }

 private:
  WakeCounter& wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(TaskHandOff, EveryTaskRunsOnceOnOneOfTheTwoThreadsAndTheOwnerCountsTheHelpers) {
  WakeCounter wake;
  TaskHandOff tasks(wake);
  tasks.served(true);
  constexpr int kTasks = 3000;
  int on_owner = 0;
  {
    PlainHelper helper(tasks, wake);
    for (int t = 0; t < kTasks; ++t) {
      Counted task;
      tasks.post(task);
      ASSERT_TRUE(tasks.pending());
      // Every other task is left to the helper until it has run; the others
      // the owner awaits at once, racing the helper for them.
      if (t % 2 == 0) {
        while (tasks.helper_busy()) std::this_thread::yield();
      }
      tasks.await();
      ASSERT_FALSE(tasks.pending());
      ASSERT_FALSE(tasks.helper_busy());
      ASSERT_EQ(task.runs, 1) << t;
      if (t % 2 == 0) {
        ASSERT_FALSE(task.on_owner) << t;
      }
      on_owner += task.on_owner ? 1 : 0;
      ASSERT_EQ(tasks.helper_runs(), t + 1 - on_owner);
    }
  }
  const int on_helper = kTasks - on_owner;
  EXPECT_GE(on_helper, kTasks / 2);
  EXPECT_EQ(tasks.helper_runs(), on_helper);
}

TEST(TaskHandOff, WithoutAHelperATaskRunsWhenPosted) {
  WakeCounter wake;
  TaskHandOff tasks(wake);
  Counted task;
  tasks.post(task);
  EXPECT_EQ(task.runs, 1);
  EXPECT_TRUE(task.on_owner);
  EXPECT_FALSE(tasks.pending());
  tasks.await();
  EXPECT_EQ(task.runs, 1);
  EXPECT_EQ(tasks.helper_runs(), 0);
  // Nothing was posted for a helper to find.
  EXPECT_FALSE(tasks.run_posted());
}

TEST(TaskHandOffDeathTest, ASecondTaskPostedWhileOneIsPendingEndsTheRun) {
  EXPECT_EXIT(
      {
        WakeCounter wake;
        TaskHandOff tasks(wake);
        tasks.served(true);
        Counted first;
        Counted second;
        tasks.post(first);
        tasks.post(second);
      },
      ::testing::ExitedWithCode(kExitInternal), "while one is pending");
}

}  // namespace
}  // namespace topbin::runtime
