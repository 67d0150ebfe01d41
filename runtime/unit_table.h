// The unit table: numbered units 0..100, each connected to a file.
//
// Units 0, 5 and 6 start connected to standard error, standard input and
// standard output.  Every other unit is unconnected until opened.  A unit is
// either a text stream (lines, see text_lines.h) or a binary stream (framed
// records, read and written by the field layer through binary_reader and
// binary_write_fd).
//
// Failures that callers do not handle stop the run through the diagnostics
// (diagnostics.h): a line on standard error naming the failure, the unit and
// the file, every stream flushed and closed, and exit status
// kExitStreamFailure.  Functions documented as "stops the run" never return
// on failure.
//
// A file that is not a regular file (pipe, FIFO, device) is opened lazily,
// read-only at its first read or write-only at its first write, so that a
// FIFO named as input or output behaves as a pipe in that direction.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/status.h"

namespace topbin::runtime {

class DescriptorReader;

inline constexpr std::int64_t kMaxUnit = 100;

enum class FileKind { text, binary };

// Opens `unit` on `path` positioned at its start (or at its end when
// `at_end`).  An existing file is used as it stands, an absent one is created
// empty.  An open unit is closed first.  Stops the run on failure (including a
// path that names a directory).
void open_unit(std::int64_t unit, std::string_view path, FileKind kind, bool at_end = false);

// As open_unit, but reports failure instead of stopping: open_failed with
// the unit, errno and a reason that names the file (the unit is then
// unconnected).  An existing regular file that may be read but not written is
// opened for reading only, unless `must_write`: a file the run will write
// fails at once (EACCES, EROFS) rather than at its first write.
[[nodiscard]] Status try_open_unit(std::int64_t unit, std::string_view path, FileKind kind,
                                   bool at_end, bool must_write = false);

// Opens a text unit on a file that must already exist: absent when no file
// (or a directory) has that name, open_failed as try_open_unit; the unit is
// then unconnected.
[[nodiscard]] Status open_existing_text(std::int64_t unit, std::string_view path);

bool is_connected(std::int64_t unit);
// The descriptor of a unit; -1 when unconnected or not yet opened (a pipe or
// device is opened at its first use).
int unit_descriptor(std::int64_t unit);
// True when a unit is connected to a regular file.
bool unit_is_regular(std::int64_t unit);
// The file name a unit is connected to ("" when unconnected).
std::string_view unit_file_name(std::int64_t unit);

// True when `path` names the very file that `unit` is connected to: the same
// device and inode, whatever the kind of file (a regular file, a pipe, a
// device), so that "/dev/stdout" or "/dev/fd/1" is the file of unit 6 while
// unit 6 is standard output.  False for an unconnected unit or a path that
// names no file.
bool unit_is_file(std::int64_t unit, std::string_view path);

// Flushes and closes a unit, keeping its file.  Units 0, 5, 6 revert to
// standard error, input and output.  Closing an unconnected unit does nothing.
void close_unit(std::int64_t unit);

// Positions a unit at its start.  A stream that cannot seek and is still at
// its start is left alone; one that has moved stops the run.  Stops the run
// on an unconnected unit.
void rewind_unit(std::int64_t unit);

// Ends the file of `unit` at its current position (everything after it is
// dropped).  Done for regular files only; other files are left alone.
void truncate_here(std::int64_t unit);

// --- Binary streams: access for the record framing -------------------------

// The reader of binary unit `unit`, ready for reading: a lazily bound file is
// opened and pending text flushed.  Stops the run on an unconnected unit or
// a text unit.  Count each record consumed in record_count.
DescriptorReader& binary_reader(std::int64_t unit);

// The descriptor to write the next record of binary unit `unit` to: a lazily
// bound file is opened, the read-ahead dropped, and a file rewound before is
// emptied from here.  write_failed with errno when emptying failed.  Stops
// the run on an unconnected unit or a text unit.
[[nodiscard]] Result<int> binary_write_fd(std::int64_t unit);

// The count of records read, skipped or written on `unit` since it was
// opened or last rewound: the framing layer adds to it.
std::int64_t& record_count(std::int64_t unit);

// Where the file of a binary unit ends after its last whole record, taken
// before a group of records (a field's label and data record) so that a
// failed write of the group can be undone (cut_back_to).
struct WriteMark {
  std::int64_t offset = -1;  // byte offset; -1 when the file is not regular
  std::int64_t records = 0;  // record_count() at the mark
};

// The mark at the unit's current position.  Taken after a rewind and before
// the first write, it is offset 0: cutting back to it empties the file.
// Stops the run on an unconnected unit or when the position cannot be found.
WriteMark write_mark(std::int64_t unit);

// --- Whole run ------------------------------------------------------------

// Preconnects units 0, 5 and 6 to the standard streams; other units closed.
void init_streams();

// Flushes and closes every unit, all of them even after a failure.
// write_failed with the unit, errno and a reason that names the unit and its
// file for the first pending output that could not be written.
[[nodiscard]] Status flush_close_all();

// Writes what the text streams hold buffered with write(2) alone, changing
// nothing: for a signal handler, which may interrupt the stream layer.
void write_buffered_for_signal() noexcept;

}  // namespace topbin::runtime
