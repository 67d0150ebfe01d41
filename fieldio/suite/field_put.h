// A field written on a stream of the unit table in three steps: the
// checks and the mark on the calling thread, the writing on any thread,
// the outcome back on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fieldio/io/field_io.h"
#include "runtime/status.h"
#include "runtime/stop_signals.h"

namespace topbin::fieldio {

// Writing a field on a stream in three steps, so that the writing itself
// may run on another thread while the caller goes on: begin(nf, ibuf),
// write(), finish() in a row write the field as recput (recput.h) does,
// with its lines and stops.
//
// begin() and finish() run on the thread that owns the unit table (the main
// thread), write() on any thread in between.  From begin() to finish() the
// words of ibuf belong to write() (it turns text words to file form and
// back), and the stream's descriptor too: nothing else may read or change
// either, and nothing else may be written on stream `nf`.
class FieldPut {
 public:
  FieldPut() = default;
  FieldPut(const FieldPut&) = delete;
  FieldPut& operator=(const FieldPut&) = delete;

  // Everything recput does before the first byte: the checks that end the
  // run (as recput does, nothing written), the mark of the file's end, the
  // termination signals blocked on this thread for a regular file (until
  // finish()), the stop handler told that a field is begun, and the stream
  // made ready for writing.
  void begin(std::int64_t nf, std::span<std::int64_t> ibuf);

  // Writes the field begun (its label record and data record) and keeps the
  // outcome; a failed write cuts a regular file back to its last whole
  // field.  Prints nothing and stops nothing.  Once after begin().
  void write() noexcept;

  // After write(), on begin()'s thread: ends the run as recput does when the
  // write failed; otherwise counts the two records on the stream, tells the
  // stop handler that the field is whole, and lets the termination signals
  // through again.
  void finish();

 private:
  std::int64_t nf_ = 0;
  std::span<std::int64_t> ibuf_;
  std::size_t stored_ = 0;  // data words written
  FieldMark mark_;
  std::string_view name_;
  int fd_ = -1;
  std::optional<runtime::StopSignalBlock> hold_;
  runtime::Status written_;
};

}  // namespace topbin::fieldio
