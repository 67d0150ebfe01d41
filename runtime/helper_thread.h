// A second thread for the whole run, which does one part of a job while the
// calling thread does the other, and the floating-point environment of such
// work.
//
// Termination signals and floating-point traps stay with the main thread:
// the helper runs with every signal blocked and with the traps masked.  A
// job reports instead whether it raised one of the exceptions that would
// have trapped (invalid operation, division by zero, overflow), so that the
// caller can redo the work where the traps are enabled.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace topbin::runtime {

// CPUs this process may run on (its scheduling affinity, which taskset and
// batch schedulers set); 1 when it cannot be found.
int available_cpus() noexcept;

// True when the calling thread's flag of a trapped floating-point exception
// (invalid operation, division by zero, overflow) is set: with the traps
// masked, one of them has been raised since the flags were last cleared.
bool trapped_flags_raised() noexcept;

// Masks the trapped floating-point exceptions of the calling thread for its
// lifetime, with their flags cleared at the start.  raised() says whether
// one of them has been raised since.  On destruction the flags are cleared
// and the traps that were enabled are enabled again.
class MaskedFpTraps {
 public:
  MaskedFpTraps() noexcept;
  ~MaskedFpTraps();
  MaskedFpTraps(const MaskedFpTraps&) = delete;
  MaskedFpTraps& operator=(const MaskedFpTraps&) = delete;

  bool raised() const noexcept;

 private:
  int enabled_ = 0;
};

// The helper thread.  One job at a time: post() hands it over and returns at
// once, wait() returns when it is done.  Destroying a started helper ends
// the thread and joins it.
class HelperThread {
 public:
  using Work = void (*)(void* context);

  HelperThread() = default;
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Starts the thread; false when the system refuses (the caller then does
  // all the work itself).  Starting a started helper does nothing.
  bool start() noexcept;
  bool started() const noexcept { return started_; }

  // Runs work(context) on the helper.  Everything the caller wrote before
  // is visible to the work.
  void post(Work work, void* context) noexcept;

  // Waits for the job posted last.  Everything the work wrote is visible to
  // the caller afterwards.  True when the work raised one of the trapped
  // floating-point exceptions.
  bool wait() noexcept;

 private:
  static void* body(void* self);
  void serve();

  bool started_ = false;
  pthread_t thread_{};
  std::uint32_t sequence_ = 0;  // of the job posted last
  Work work_ = nullptr;         // null asks the thread to end
  void* context_ = nullptr;
  bool raised_ = false;
  // Apart, so that the two threads' polling does not share a cache line.
  alignas(64) std::atomic<std::uint32_t> posted_{0};
  alignas(64) std::atomic<std::uint32_t> done_{0};
};

}  // namespace topbin::runtime
