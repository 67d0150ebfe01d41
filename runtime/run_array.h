// An array that a program allocates once for the whole run, zero-filled,
// whose size is known only after the run has started (from the first
// field's label).  Allocation failure is an outcome, not an exception.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "runtime/status.h"

namespace topbin::runtime {

template <typename T>
class RunArray {
 public:
  // Replaces the array with `count` zeroed elements.  out_of_memory with
  // ENOMEM when the system cannot give that much memory or count is out of
  // range; the array is then empty.
  [[nodiscard]] Status allocate(std::int64_t count) {
    data_.reset();
    size_ = 0;
    if (count < 0) return refused(count);
    // calloc checks count * sizeof(T) for overflow; its pages come zeroed
    // from the system, so an array larger than a field's needs costs nothing
    // until it is touched.
    void* p = std::calloc(static_cast<std::size_t>(count) + 1, sizeof(T));
    if (p == nullptr) return refused(count);
    data_.reset(static_cast<T*>(p));
    size_ = static_cast<std::size_t>(count);
    return {};
  }

  std::span<T> span() const { return {data_.get(), size_}; }
  std::int64_t size() const { return static_cast<std::int64_t>(size_); }

 private:
  static Status refused(std::int64_t count) {
    return Status(Code::out_of_memory, 0, ENOMEM,
                  "an array of " + std::to_string(count) +
                      " words cannot be allocated: " + std::strerror(ENOMEM));
  }

  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T[], Free> data_;
  std::size_t size_ = 0;
};

}  // namespace topbin::runtime
