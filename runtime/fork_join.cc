#include "runtime/fork_join.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <string>

#include "runtime/diagnostics.h"

namespace topbin::runtime {
namespace {

constexpr std::uint64_t kPieceMask = 0xFFFF;

// Nanoseconds of the monotonic clock.
std::int64_t now_ns() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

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
  tasks_.served(started_);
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
  tasks_.await();
  tasks_.served(false);
  stopping_.store(true, std::memory_order_release);
  helper_wake_.raise_and_wake();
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
  mask_all_fp_traps();
  std::uint32_t seen = 0;
  for (;;) {
    helper_wake_.await_change(seen);
    seen = helper_wake_.load();
    if (stopping_.load(std::memory_order_acquire)) return;
    // A task handed over is run first: the owner posted it before any join
    // it may be waiting on now, and takes that join's pieces meanwhile.
    (void)tasks_.run_posted();
    // A claim made from the current join's word orders this thread after
    // the owner's writes for that join, its work pointer included, and the
    // owner does not end the join before the claimed piece is done.
    for (std::int64_t piece = claim(); piece >= 0; piece = claim()) {
      PieceWork* work = work_.load(std::memory_order_acquire);
      clear_trapped_flags();
      work->run_piece(piece);
      helper_done_.raise();
    }
  }
}

bool ForkJoin::run_shared(PieceWork& work, std::int64_t pieces, std::int64_t& mine) noexcept {
  // The helper finished every piece it claimed of the join before (the
  // owner waited for them), so these stores race with nothing.
  work_.store(&work, std::memory_order_relaxed);
  helper_done_.reset();
  ++joins_;
  claims_.store(std::uint64_t{joins_} << 32 | static_cast<std::uint64_t>(pieces),
                std::memory_order_release);
  const std::int64_t start = now_ns();
  helper_wake_.raise();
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
    const std::uint32_t done = helper_done_.load();
    if (mine + done >= pieces) break;
    helper_done_.await_change(done);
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
    const bool busy = tasks_.helper_busy();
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
