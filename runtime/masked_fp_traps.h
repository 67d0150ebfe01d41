// The trapped floating-point exceptions (invalid operation, division by
// zero, overflow) masked for work that must not stop the run where it
// stands: work that runs on a helper thread, or that is redone on the main
// thread, with the traps enabled, when it raised one.
#pragma once

namespace topbin::runtime {

// True when the calling thread's flag of a trapped floating-point exception
// (invalid operation, division by zero, overflow) is set: with the traps
// masked, one of them has been raised since the flags were last cleared.
bool trapped_flags_raised() noexcept;

// Clears the calling thread's flags of the trapped exceptions.
void clear_trapped_flags() noexcept;

// Masks every floating-point exception trap of the calling thread; for a
// thread whose work tests the flags itself.
void mask_all_fp_traps() noexcept;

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

  [[nodiscard]] bool raised() const noexcept;

 private:
  int enabled_ = 0;
};

}  // namespace topbin::runtime
