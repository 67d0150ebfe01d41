// What a library call met, as one value: the outcome code, the field or
// record concerned, the system's errno and the reason in the programs' own
// words.  Library code returns these; only the suite's routines and the
// programs decide to print and stop (the way leveldb's Status and LLVM's
// Error serve their tools).  A success costs no allocation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "runtime/exit_status.h"

namespace topbin::runtime {

enum class Code : std::uint8_t {
  ok,              // done
  end,             // a clean end: the data ended exactly where an item would start
  damaged,         // framing or lengths that do not add up
  too_large,       // more values or words than the room
  bad_density,     // a label's density outside -32..32
  bad_dimensions,  // a label's dimensions too large to compute with
  misfit,          // a label that does not match the arrays handed over
  read_failed,     // the system refused a read; error() holds errno
  write_failed,    // the system refused a write; error() holds errno
  no_card,         // a card deck without a card
  bad_field,       // a card field that is not a number
  refused,         // a command line the binder refuses; number() is its status
  unbound,         // a required file not named on the command line
  absent,          // a required input that does not exist
  open_failed,     // a file that cannot be opened; error() holds errno
  // As write_failed, for the label record of a field.
  label_write_failed,
  closed,   // a file read after it was closed
  changed,  // a file that is no longer the one that was opened
  // Values that range packing cannot hold: an infinity or a NaN, or a range
  // wider than the largest real.
  unpackable,
  out_of_memory,  // the system cannot give the memory asked for; error() holds errno
};

// Ends the process with the internal-error status after one line on standard
// error: a result was misused, which no input can cause.
[[noreturn]] inline void value_missing(const char* what) noexcept {
  std::fputs("internal error: ", stderr);
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::_Exit(kExitInternal);
}

class [[nodiscard]] Status {
 public:
  Status() = default;
  explicit Status(Code code, std::int64_t number = 0, int error = 0, std::string reason = {})
      : code_(code), number_(number), error_(error), reason_(std::move(reason)) {}

  bool ok() const noexcept { return code_ == Code::ok; }
  bool is(Code code) const noexcept { return code_ == code; }
  Code code() const noexcept { return code_; }
  // The field or record concerned, counted from 1; for a refusal its status.
  std::int64_t number() const noexcept { return number_; }
  // errno of read_failed, write_failed, label_write_failed, open_failed and
  // out_of_memory; 0 otherwise.
  int error() const noexcept { return error_; }
  // Empty for ok and end.
  const std::string& reason() const noexcept { return reason_; }

 private:
  Code code_ = Code::ok;
  std::int64_t number_ = 0;
  int error_ = 0;
  std::string reason_;
};

// A value or the status that says why there is none.  A result is built
// from a value or from a failure; asking a failed result for its value is a
// programming error that ends the process (see value_missing).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts
  // A failure converts; an ok status carries no value and is a programming
  // error.
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    if (status_.ok()) value_missing("a result built from an ok status without its value");
  }

  bool ok() const noexcept { return value_.has_value(); }
  const Status& status() const noexcept { return status_; }
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

 private:
  T& checked() {
    if (!value_) value_missing("the value of a failed result was asked for");
    return *value_;
  }
  const T& checked() const {
    if (!value_) value_missing("the value of a failed result was asked for");
    return *value_;
  }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace topbin::runtime
