// Writing a field: a label record and its data record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fieldio/io/field_io.h"
#include "runtime/status.h"
#include "runtime/stop_signals.h"

namespace topbin::fieldio {

// Appends the field in ibuf to stream `nf`: the label ibuf[0..7] (memory
// form, word 8 as it stands) and its D data words ibuf[8 .. 7+D], D from
// lblchk.  Text (kind and name, the data of "LABL" and "CHAR") goes to the
// file in file form; ibuf holds on return exactly what it held on entry.
// Ends the run: in lblchk for a density out of range; with xit("RECPUT", -3)
// after the label and the room on unit 6 when D exceeds ibuf.size() - 8
// (nothing written); xit("RECPUT", -1) when the label record cannot be
// written; xit("RECPUT", -2) when the data record cannot.  After a failed
// write a regular file is cut back to where it ended before this field (its
// label record goes too), so it holds whole fields only; a pipe or device is
// left as it is.  The reason on standard error names the file, the system's
// reason and the whole fields written before (counted from the last open or
// rewind of the stream).
void recput(std::int64_t nf, std::span<std::int64_t> ibuf);

// recput in three steps, so that the writing itself may run on another
// thread while the caller goes on: recput(nf, ibuf) is begin(nf, ibuf),
// write(), finish() in a row.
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
