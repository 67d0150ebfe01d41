// The state behind the numbered units, shared by the unit table and the text
// lines that read and write through it.  Private to runtime/: the layer's
// published include root leaves it out (topbin_layer in CMakeLists.txt).
#pragma once

#include <cstdint>
#include <string>

#include "runtime/descriptor_io.h"
#include "runtime/unit_table.h"

namespace topbin::runtime::detail {

struct Unit {
  bool connected = false;
  FileKind kind = FileKind::text;
  int fd = -1;
  bool owns_fd = false;
  std::string path;
  // A pipe, FIFO or device is opened at its first use, in the direction of
  // that use, so that a FIFO is not held open for both reading and writing.
  bool lazy = false;
  bool regular = false;
  bool seekable = false;
  // Nothing read or written since the open or the last rewind.
  bool at_start = true;
  // A rewind of a binary stream makes the file end after the records
  // written since; the truncation happens at the first write.
  bool truncate_on_write = false;
  std::int64_t records = 0;
  DescriptorReader reader;
  // Text written and not yet flushed.  It changes only while the termination
  // signals are blocked, so that their handler can write out what is left of
  // it (write_buffered_for_signal).
  std::string wbuf;
  // A terminal gets its text line by line.
  bool line_flush = false;
};

// The unit `u`; a number outside 0..kMaxUnit stops the run.
Unit& unit_ref(std::int64_t u);

// Prepares a unit for reading: stops on an unconnected unit, opens a lazily
// bound file, flushes pending text.
void prepare_read(std::int64_t u, Unit& s);

// Prepares a unit for writing: stops on an unconnected unit, opens a lazily
// bound file, drops the read-ahead (positioning the file where the reading
// stood).
void prepare_write(std::int64_t u, Unit& s);

// Writes the pending text of a unit; stops the run when it cannot.
void flush_or_fail(std::int64_t u, Unit& s);

}  // namespace topbin::runtime::detail
