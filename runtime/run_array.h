// An array that a program allocates once for the whole run, zero-filled,
// whose size is known only after the run has started (from the first
// field's label).  Allocation failure is an outcome, not an exception.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace topbin::runtime {

template <typename T>
class RunArray {
 public:
  // Replaces the array with `count` zeroed elements.  False, with errno set
  // (ENOMEM), when the system cannot give that much memory or count is out
  // of range; the array is then empty.
  [[nodiscard]] bool allocate(std::int64_t count) {
    data_.reset();
    size_ = 0;
    if (count < 0) {
      errno = ENOMEM;
      return false;
    }
    // calloc checks count * sizeof(T) for overflow; its pages come zeroed
    // from the system, so an array larger than a field's needs costs nothing
    // until it is touched.
    void* p = std::calloc(static_cast<std::size_t>(count) + 1, sizeof(T));
    if (p == nullptr) {
      errno = ENOMEM;
      return false;
    }
    data_.reset(static_cast<T*>(p));
    size_ = static_cast<std::size_t>(count);
    return true;
  }

  std::span<T> span() const { return {data_.get(), size_}; }
  std::int64_t size() const { return static_cast<std::int64_t>(size_); }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T[], Free> data_;
  std::size_t size_ = 0;
};

}  // namespace topbin::runtime
