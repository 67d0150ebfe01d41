// A fork-join on two threads, the caller's and a helper that lives for the
// whole run.
//
// The work of one join is cut into numbered pieces, more of them than
// threads, and each piece is claimed from one atomic counter by whichever
// thread comes first.  The caller claims pieces from the start, so it never
// waits for a helper that has not begun: whatever the helper has not claimed
// the caller does, and the join waits only for pieces the helper is running.
// A helper that the system does not schedule (a machine busy with other work)
// therefore costs no more than one piece.
//
// A helper that is late all the same (it claimed a piece and was then
// descheduled, so that the caller waited for it, or it claimed nothing) is
// left out: the next joins run on the caller alone, more of them each time
// the helper is late again, fewer after joins where it kept up.  Which
// thread runs a piece never changes what the pieces compute.
//
// Both threads wait for each other with a short bounded poll and then a
// plain futex wait, woken only when the other thread sleeps (wake_word.h).
//
// Besides the joins, the helper serves a task hand-off (tasks()): the owner
// may hand it one task at a time (a write of the output, say) and go on with
// its own work and its joins; the helper runs the task as soon as it is
// free and claims the pieces of the current join after it.  A join that
// begins while the helper still has a task to run is not counted for or
// against the helper: its being busy says nothing of whether the system runs
// it.
//
// Termination signals and floating-point traps stay with the main thread:
// the helper runs with every signal blocked, and every piece runs with the
// trapped exceptions masked and their flags cleared (masked_fp_traps.h), so
// that a piece can say whether it raised one and the caller can redo that
// work where the traps are enabled.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/masked_fp_traps.h"
#include "runtime/task_hand_off.h"
#include "runtime/wake_word.h"

namespace topbin::runtime {

// The work of one join.  Pieces run in no set order, two at a time on two
// threads, so each piece writes only memory that no other piece of the join
// reads or writes, and reads only memory that nothing writes during the join.
class PieceWork {
 public:
  // Runs piece `piece` (0 <= piece < the join's piece count) with the
  // trapped floating-point exceptions masked and their flags cleared.
  virtual void run_piece(std::int64_t piece) noexcept = 0;

 protected:
  PieceWork() = default;
  ~PieceWork() = default;
  PieceWork(const PieceWork&) = default;
  PieceWork& operator=(const PieceWork&) = default;
};

class ForkJoin {
 public:
  // The most pieces of one join: what the claim word can count.
  static constexpr std::int64_t kMaxJoinPieces = 0xFFFF;

  // Joins run without the helper after it was late: the first time, and at
  // most, however often it is late again.  A join it sits out may be as
  // small as one record that the caller reads its own way (pass_join).
  static constexpr std::int64_t kFirstSoloJoins = 16;
  static constexpr std::int64_t kMostSoloJoins = 512;

  ForkJoin() = default;
  // Stops the helper (stop()).
  ~ForkJoin();
  ForkJoin(const ForkJoin&) = delete;
  ForkJoin& operator=(const ForkJoin&) = delete;

  // Starts the helper thread; false when the system refuses, and then run()
  // does every piece, and the hand-off every task, on the calling thread.
  // The thread that starts the helper owns the fork-join: only it may call
  // run() and stop() and use the hand-off.  Starting a started helper does
  // nothing.
  [[nodiscard]] bool start() noexcept;
  [[nodiscard]] bool started() const noexcept { return started_; }

  // True when the next run() with more than one piece is shared with the
  // helper; false when there is none or it sits out this join.  A caller can
  // then cut the join's work into fewer pieces.
  [[nodiscard]] bool helper_joins_next() const noexcept { return started_ && solo_left_ == 0; }

  // Runs work.run_piece(i) once for every i in [0, pieces) and returns when
  // all have run; everything they wrote is then visible to the caller, and
  // everything the caller wrote before is visible to them.  Returns how many
  // pieces the helper ran (0 when the join ran on the caller alone, because
  // there is no helper or it was late before; such a join counts as one the
  // helper sat out, whatever its pieces).  Called by the owner only,
  // never from a piece; pieces must be 0 to kMaxJoinPieces.  A broken
  // contract ends the run as an internal error.
  [[nodiscard]] std::int64_t run(PieceWork& work, std::int64_t pieces) noexcept;

  // Counts a join that the caller did its own way, without run(), because
  // helper_joins_next() was false: one join of the helper's spell out.
  void pass_join() noexcept;

  // The helper's task hand-off.  A task posted runs on the helper before it
  // claims pieces of any later join, whether or not it sits out joins.
  [[nodiscard]] TaskHandOff& tasks() noexcept { return tasks_; }
  [[nodiscard]] const TaskHandOff& tasks() const noexcept { return tasks_; }

  // Ends the helper thread and waits for it to end, after the pending task
  // if any.  Called by the owner, never during run(); a stopped fork-join
  // runs every piece and every task on the caller.
  void stop() noexcept;

  // How the joins went so far: shared with the helper, run on the caller
  // alone because the helper had been late, and how often it was late.
  struct Tally {
    std::int64_t shared = 0;
    std::int64_t solo = 0;
    std::int64_t late = 0;
    std::int64_t busy = 0;  // shared joins begun while the helper had a task
  };
  [[nodiscard]] Tally tally() const noexcept { return tally_; }

 private:
  static void* body(void* self);
  void serve();
  // The next unclaimed piece of the current join, claimed; -1 when none.
  std::int64_t claim() noexcept;
  void check_owner(const char* what) const noexcept;
  // Runs the claimed pieces of a join posted to the helper; true when the
  // helper kept up.
  bool run_shared(PieceWork& work, std::int64_t pieces, std::int64_t& mine) noexcept;
  // After a shared join: a late helper sits out the next joins.
  void judge(bool kept_up) noexcept;

  bool started_ = false;
  bool running_ = false;  // inside run(), on the owner
  pthread_t thread_{};
  pthread_t owner_{};
  std::uint32_t joins_ = 0;  // joins begun, the current one's number
  // Joins still to run on the caller alone, and how many the helper sits
  // out when it is late next.
  std::int64_t solo_left_ = 0;
  std::int64_t solo_next_ = kFirstSoloJoins;
  Tally tally_;
  std::atomic<PieceWork*> work_{nullptr};
  std::atomic<bool> stopping_{false};
  // The claims of the current join: its number (high 32 bits), the next
  // piece (16 bits) and the piece count (low 16 bits).  The join's number
  // keeps a helper that read the word of an earlier join from claiming in
  // the current one with it.
  alignas(64) std::atomic<std::uint64_t> claims_{0};
  // Pieces of the current join the helper has finished; the owner waits on
  // it.
  WakeCounter helper_done_;
  // Raised for the helper on every join, every task posted and its stop.
  WakeCounter helper_wake_;
  TaskHandOff tasks_{helper_wake_};
};

}  // namespace topbin::runtime
