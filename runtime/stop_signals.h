// Ends of a run that come from outside: a size limit, a closed pipe, and the
// termination signals SIGINT, SIGTERM and SIGHUP.
//
// A size limit or a closed pipe must be a write that fails (EFBIG, EPIPE), so
// that the paths that cut a field file back and report a stream failure run:
// SIGXFSZ and SIGPIPE are ignored.  A termination signal writes out what the
// listing holds buffered (what a pipe that is not drained does not take at
// once is dropped, so that the run ends at once), cuts a regular output field file back to the end
// of its last whole field (or leaves it as it was when no field has been
// written), writes one line on standard error and ends the process by that
// same signal, so that shells and schedulers see it.
//
// The handler finds the listing and the cut-back offset consistent because
// the termination signals are blocked (StopSignalBlock) while a text buffer
// changes and while one field of a regular output file is written.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string_view>

namespace topbin::runtime {

// Ignores SIGXFSZ and SIGPIPE and installs the termination handlers.  Call
// once, first thing in main (it needs nothing that start() sets up), so that
// a stop at any moment is explained: before the output field file is bound
// the line says that no field file was written.
void install_stop_signals();

// Writes what `fd` takes without waiting, for a handler that must end the
// process at once: a pipe, FIFO or terminal is written only while poll says
// that it can be, PIPE_BUF bytes at a time (which such a file then takes
// whole); what it does not take is dropped.  A regular file is written whole.
void write_without_waiting(int fd, std::string_view text) noexcept;

// True once install_stop_signals() has run.
bool stop_signals_installed() noexcept;

// The signals that the termination handlers and the floating-point trap
// handler block while they run.
void add_stop_signals(sigset_t& set) noexcept;

// Blocks the termination signals for its lifetime, when they are handled
// (otherwise it does nothing and costs nothing).
class StopSignalBlock {
 public:
  StopSignalBlock() noexcept;
  ~StopSignalBlock();
  StopSignalBlock(const StopSignalBlock&) = delete;
  StopSignalBlock& operator=(const StopSignalBlock&) = delete;

 private:
  bool active_ = false;
  sigset_t old_{};
};

// Names the output field file for the handler, before anything is written
// to it: a stop then says that it is unchanged, or, when the run `created`
// it, that it was created empty.  `fd` < 0 or `regular` false: the file
// cannot be cut.  The first call counts.
void note_output_file(int fd, bool regular, std::string_view name, bool created = false) noexcept;

// What the output field file holds, for the handler.  `armed` says that the
// run has begun to write the file (before that a stop leaves it as it was);
// `whole_end` is where its last whole field ends and `fields` how many whole
// fields it holds.  Called before a field's first byte is written (naming
// the file as note_output_file does, if nothing named it) and after its last.
void note_output_field_start(int fd, bool regular, std::string_view name, std::int64_t whole_end,
                             std::int64_t fields) noexcept;
void note_output_field_end(std::int64_t whole_end, std::int64_t fields) noexcept;

// The run is ending through its own paths (a stop or the normal end) and
// closes its files: a termination signal from now on writes out what is left
// of the text being flushed, says so and ends the process, touching no field
// file.
void note_run_ending() noexcept;

}  // namespace topbin::runtime
