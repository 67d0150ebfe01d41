#include "runtime/fork_join.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "runtime/exit_status.h"

namespace topbin::runtime {
namespace {

volatile double huge = DBL_MAX;

// What each piece saw; each piece writes only its own entry.
struct Seen {
  int runs = 0;
  bool on_caller = false;
  int blocked_term = 0;
  int enabled_traps = -1;
  bool flags_clear_at_start = false;
  bool raised = false;
};

class Recording final : public PieceWork {
 public:
  explicit Recording(std::int64_t pieces) : caller_(pthread_self()), seen_(pieces) {}

  void run_piece(std::int64_t piece) noexcept override {
    Seen& s = seen_[static_cast<std::size_t>(piece)];
    ++s.runs;
    s.on_caller = pthread_equal(caller_, pthread_self()) != 0;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    s.blocked_term = sigismember(&mask, SIGTERM);
    s.enabled_traps = fegetexcept();
    s.flags_clear_at_start = !trapped_flags_raised();
    // Every third piece overflows; the flag must not reach the next piece.
    if (piece % 3 == 0) {
      volatile double r = huge * 2.0;
      (void)r;
    }
    s.raised = trapped_flags_raised();
  }

  const std::vector<Seen>& seen() const { return seen_; }

 private:
  pthread_t caller_;
  std::vector<Seen> seen_;
};

TEST(ForkJoin, RunsEveryPieceOnceWithTrapsMaskedAndTheHelpersSignalsBlocked) {
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  {
    ForkJoin fork;
    ASSERT_TRUE(fork.start());
    for (std::int64_t pieces : {0, 1, 2, 3, 17, 64, 500}) {
      for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(pieces);
        Recording work(pieces);
        const std::int64_t by_helper = fork.run(work, pieces);
        std::int64_t off_caller = 0;
        for (std::int64_t p = 0; p < pieces; ++p) {
          const Seen& s = work.seen()[static_cast<std::size_t>(p)];
          EXPECT_EQ(s.runs, 1) << p;
          EXPECT_EQ(s.enabled_traps, 0) << p;
          EXPECT_TRUE(s.flags_clear_at_start) << p;
          EXPECT_EQ(s.raised, p % 3 == 0) << p;
          if (!s.on_caller) {
            ++off_caller;
            EXPECT_EQ(s.blocked_term, 1) << p;
          }
        }
        EXPECT_EQ(by_helper, off_caller);
        // The caller's traps are back, with no flag left set.
        EXPECT_EQ(fegetexcept() & (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW),
                  FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        EXPECT_FALSE(trapped_flags_raised());
      }
    }
  }
  fedisableexcept(FE_ALL_EXCEPT);
}

// The helper's first piece does not end until the caller has run every other
// piece: a join that waited for the helper to take a share would never end.
class HeldHelper final : public PieceWork {
 public:
  HeldHelper(std::int64_t pieces) : caller_(pthread_self()), pieces_(pieces) {}

  void run_piece(std::int64_t) noexcept override {
    if (pthread_equal(caller_, pthread_self()) != 0) {
      by_caller_.fetch_add(1);
      return;
    }
    while (by_caller_.load() < pieces_ - 1) sched_yield();
  }

 private:
  pthread_t caller_;
  std::int64_t pieces_;
  std::atomic<std::int64_t> by_caller_{0};
};

TEST(ForkJoin, TheCallerTakesEveryPieceTheHelperHasNotClaimed) {
  ForkJoin fork;
  ASSERT_TRUE(fork.start());
  for (int round = 0; round < 50; ++round) {
    HeldHelper work(40);
    EXPECT_LE(fork.run(work, 40), 1);
  }
}

void sleep_ms(long ms) {
  timespec t{0, ms * 1'000'000};
  while (nanosleep(&t, &t) != 0) {
  }
}

// Every piece the helper runs takes 5 ms, the caller's none: the caller waits
// for the helper far longer than the join would have taken it alone.
class SlowHelper final : public PieceWork {
 public:
  SlowHelper() : caller_(pthread_self()) {}
  void run_piece(std::int64_t) noexcept override {
    if (pthread_equal(caller_, pthread_self()) == 0) sleep_ms(5);
  }

 private:
  pthread_t caller_;
};

// The caller's first piece waits until the helper has run a piece, then
// takes 20 ms, so the helper runs the other pieces (which take no time)
// meanwhile: the caller never waits for it.
class KeptUp final : public PieceWork {
 public:
  KeptUp() : caller_(pthread_self()) {}
  void run_piece(std::int64_t) noexcept override {
    if (pthread_equal(caller_, pthread_self()) == 0) {
      by_helper_.fetch_add(1);
      return;
    }
    while (by_helper_.load() == 0) sched_yield();
    sleep_ms(20);
  }

 private:
  pthread_t caller_;
  std::atomic<int> by_helper_{0};
};

TEST(ForkJoin, ALateHelperSitsOutTheNextJoinsLongerEachTimeAndLessOnceItKeepsUp) {
  ForkJoin fork;
  ASSERT_TRUE(fork.start());
  std::int64_t solo = 0;
  std::int64_t shared = 0;
  std::int64_t late = 0;
  auto expect_tally = [&fork, &solo, &shared, &late] {
    const ForkJoin::Tally t = fork.tally();
    EXPECT_EQ(t.solo, solo);
    EXPECT_EQ(t.shared, shared);
    EXPECT_EQ(t.late, late);
  };
  // Late again after every spell on the caller alone: the spells double.
  constexpr std::int64_t kFirst = ForkJoin::kFirstSoloJoins;
  for (std::int64_t out : {kFirst, 2 * kFirst, 4 * kFirst}) {
    SCOPED_TRACE(out);
    SlowHelper slow;
    (void)fork.run(slow, 4);
    ++shared;
    ++late;
    expect_tally();
    for (std::int64_t j = 0; j < out; ++j) {
      EXPECT_FALSE(fork.helper_joins_next());
      if (j % 2 == 0) {
        fork.pass_join();  // done the caller's own way
        continue;
      }
      Recording quick(4);
      EXPECT_EQ(fork.run(quick, 4), 0);
      for (const Seen& s : quick.seen()) EXPECT_TRUE(s.on_caller);
    }
    EXPECT_TRUE(fork.helper_joins_next());
    solo += out;
    expect_tally();
  }
  // Three joins where the helper keeps up halve the next spell from 8 times
  // the first back to the first.
  for (int j = 0; j < 3; ++j) {
    KeptUp kept;
    EXPECT_GE(fork.run(kept, 4), 1);
    ++shared;
    expect_tally();
  }
  SlowHelper slow;
  (void)fork.run(slow, 4);
  ++shared;
  ++late;
  for (std::int64_t j = 0; j <= kFirst; ++j) {
    Recording quick(4);
    (void)fork.run(quick, 4);
  }
  // The last is shared again (whether the helper keeps up with a join that
  // takes no time is the scheduler's).
  EXPECT_EQ(fork.tally().solo, solo + kFirst);
  EXPECT_EQ(fork.tally().shared, shared + 1);
}

// A task that says where it ran and, when held, keeps the helper busy
// until the test lets it go.
class TaskRecord final : public HelperTask {
 public:
  explicit TaskRecord(bool held) : caller_(pthread_self()), held_(held) {}
  void run_task() noexcept override {
    started.store(true);
    on_caller = pthread_equal(caller_, pthread_self()) != 0;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    blocked_term = sigismember(&mask, SIGTERM);
    while (held_ && !released.load()) sched_yield();
    ++runs;
  }
  // Waits until a thread has begun the task, so that await() does not
  // take it back.
  void wait_started() const {
    while (!started.load()) sched_yield();
  }
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  int runs = 0;
  bool on_caller = true;
  int blocked_term = 0;

 private:
  pthread_t caller_;
  bool held_;
};

TEST(ForkJoin, TasksRunOnTheHelperWhichIsNotHeldLateWhileBusyWithOne) {
  ForkJoin fork;
  ASSERT_TRUE(fork.start());
  // Joins while the helper is busy: the caller takes every piece, and none
  // of them counts the helper late.
  TaskRecord held(/*held=*/true);
  fork.tasks().post(held);
  EXPECT_TRUE(fork.tasks().pending());
  held.wait_started();
  constexpr std::int64_t kBusyJoins = 3 * ForkJoin::kFirstSoloJoins;
  for (std::int64_t j = 0; j < kBusyJoins; ++j) {
    EXPECT_TRUE(fork.helper_joins_next()) << j;
    Recording work(4);
    EXPECT_EQ(fork.run(work, 4), 0);
  }
  held.released.store(true);
  fork.tasks().await();
  EXPECT_FALSE(fork.tasks().pending());
  EXPECT_EQ(held.runs, 1);
  EXPECT_FALSE(held.on_caller);
  EXPECT_EQ(held.blocked_term, 1);
  EXPECT_EQ(fork.tally().late, 0);
  EXPECT_EQ(fork.tally().busy, kBusyJoins);
  EXPECT_TRUE(fork.helper_joins_next());

  // A helper that sits out joins after it was late still takes tasks.
  SlowHelper slow;
  (void)fork.run(slow, 4);
  ASSERT_FALSE(fork.helper_joins_next());
  for (int t = 0; t < 3; ++t) {
    TaskRecord task(/*held=*/false);
    fork.tasks().post(task);
    task.wait_started();
    fork.tasks().await();
    EXPECT_EQ(task.runs, 1);
    EXPECT_FALSE(task.on_caller);
    fork.pass_join();
  }
  EXPECT_EQ(fork.tasks().helper_runs(), 4);

  // Without a helper a task runs on the caller before post returns.
  fork.stop();
  TaskRecord alone(/*held=*/false);
  fork.tasks().post(alone);
  EXPECT_EQ(alone.runs, 1);
  EXPECT_TRUE(alone.on_caller);
  EXPECT_FALSE(fork.tasks().pending());
}

// Waiting for a task at once races the helper for it: whichever thread
// takes it, it runs exactly once, and the tally counts those the helper ran.
TEST(ForkJoin, ATaskAwaitedBeforeTheHelperTakesItRunsOnceOnTheCaller) {
  ForkJoin fork;
  ASSERT_TRUE(fork.start());
  constexpr int kTasks = 2000;
  int on_caller = 0;
  for (int t = 0; t < kTasks; ++t) {
    // Now and then the helper has gone to sleep first: it must be woken,
    // which takes far longer than the caller's look.
    if (t % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    TaskRecord task(/*held=*/false);
    fork.tasks().post(task);
    fork.tasks().await();
    ASSERT_FALSE(fork.tasks().pending());
    ASSERT_EQ(task.runs, 1) << t;
    on_caller += task.on_caller ? 1 : 0;
  }
  EXPECT_EQ(fork.tasks().helper_runs(), kTasks - on_caller);
  EXPECT_GT(on_caller, 0);
}

TEST(ForkJoin, WithoutAHelperTheCallerRunsEveryPiece) {
  ForkJoin fork;
  for (bool stopped : {false, true}) {
    if (stopped) {
      ASSERT_TRUE(fork.start());
      fork.stop();
      EXPECT_FALSE(fork.started());
    }
    Recording work(9);
    EXPECT_EQ(fork.run(work, 9), 0);
    for (const Seen& s : work.seen()) {
      EXPECT_EQ(s.runs, 1);
      EXPECT_TRUE(s.on_caller);
    }
  }
}

// A piece that starts a join of its own.
class Reentrant final : public PieceWork {
 public:
  explicit Reentrant(ForkJoin& fork) : fork_(fork) {}
  void run_piece(std::int64_t) noexcept override {
    Recording inner(1);
    (void)fork_.run(inner, 1);
  }

 private:
  ForkJoin& fork_;
};

void run_from_another_thread(ForkJoin& fork) {
  pthread_t other;
  auto body = [](void* f) -> void* {
    Recording work(2);
    (void)static_cast<ForkJoin*>(f)->run(work, 2);
    return nullptr;
  };
  pthread_create(&other, nullptr, body, &fork);
  pthread_join(other, nullptr);
}

TEST(ForkJoinDeathTest, BrokenContractsEndTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ForkJoin fork;
        Reentrant work(fork);
        (void)fork.run(work, 1);
      },
      ::testing::ExitedWithCode(kExitInternal), "during a join");
  EXPECT_EXIT(
      {
        ForkJoin fork;
        if (fork.start()) run_from_another_thread(fork);
      },
      ::testing::ExitedWithCode(kExitInternal), "does not own it");
  EXPECT_EXIT(
      {
        ForkJoin fork;
        Recording work(1);
        (void)fork.run(work, ForkJoin::kMaxJoinPieces + 1);
      },
      ::testing::ExitedWithCode(kExitInternal), "piece count");
}

}  // namespace
}  // namespace topbin::runtime
