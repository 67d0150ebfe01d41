#include "runtime/unit_table.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/descriptor_io.h"
#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"
#include "runtime/startup.h"
#include "runtime/stop_signals.h"
#include "runtime/text.h"
#include "runtime/unit_state.h"
#include "runtime/units.h"

namespace topbin::runtime {

using detail::Unit;

namespace {

Unit units[kMaxUnit + 1];
// How much of each unit's wbuf a flush in progress has written.  Lock-free,
// so that the termination handler can read it.
std::atomic<std::size_t> written[kMaxUnit + 1];
static_assert(std::atomic<std::size_t>::is_always_lock_free);

bool valid_unit(std::int64_t u) { return u >= 0 && u <= kMaxUnit; }

void reset_unit(Unit& s, Unit&& with);

void connect_std(std::int64_t u, int fd) {
  Unit& s = units[u];
  reset_unit(s, Unit{});
  s.connected = true;
  s.kind = FileKind::text;
  s.fd = fd;
  s.owns_fd = false;
  s.path = fd == 0 ? "standard input" : fd == 1 ? "standard output" : "standard error";
  s.line_flush = fd != 0 && ::isatty(fd) == 1;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    s.regular = S_ISREG(st.st_mode);
    s.seekable = s.regular || S_ISBLK(st.st_mode);
  }
}

// Units 0, 5 and 6 go back to standard error, input and output when closed.
void reconnect_std(std::int64_t u) {
  if (u == kStderrUnit) connect_std(u, 2);
  if (u == kCardUnit) connect_std(u, 0);
  if (u == kListingUnit) connect_std(u, 1);
}

Status open_failed(std::int64_t u, const std::string& name, int err) {
  return Status(Code::open_failed, u, err, "cannot open file " + name + ": " + std::strerror(err));
}

[[noreturn]] void fail_errno(std::int64_t u, const char* what, int err) {
  std::string msg = what;
  msg += ": ";
  msg += std::strerror(err);
  stream_failure(u, msg);
}

// Opens a lazily bound file in the direction of its first use.
void open_lazy(std::int64_t u, Unit& s, bool for_write) {
  int fd;
  do {
    fd = ::open(s.path.c_str(), (for_write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    fail_errno(u, for_write ? "cannot open for writing" : "cannot open for reading", errno);
  s.fd = fd;
  s.lazy = false;
}

void ensure_connected(std::int64_t u, Unit& s) {
  if (s.connected) return;
  stream_failure("unit " + std::to_string(u) +
                 " is not bound to a file: no file was named for it on the command line");
}

// Logical position: the file offset less the bytes read ahead.
off_t logical_position(std::int64_t u, Unit& s) {
  off_t pos = ::lseek(s.fd, 0, SEEK_CUR);
  if (pos < 0) fail_errno(u, "cannot find the position", errno);
  return pos - static_cast<off_t>(s.reader.buffered());
}

// The failure of the write or poll that just set errno.  The reason is
// short and fixed, so that it costs no allocation.
Status write_failed_now() { return Status(Code::write_failed, 0, errno, "write failed"); }

// Writes `size` bytes of a unit's pending text and counts them in `done`,
// each write and its count together while the termination signals are
// blocked: the handler, which writes what `done` says is left, then never
// writes a byte twice or skips one.  A regular file does not wait on a
// reader, so it is written with the signals blocked throughout.  A pipe,
// FIFO or terminal may wait for ever: it is waited for with poll and the
// signals let through, then written PIPE_BUF bytes at a time, which such a
// file takes at once when poll says that it can be written.
// write_failed with errno when the system refuses.
Status write_counted(int fd, bool regular, const char* data, std::size_t size,
                     std::atomic<std::size_t>& done) {
  if (regular) {
    StopSignalBlock block;
    return write_all(fd, data, size, &done);
  }
  while (size > 0) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return write_failed_now();
    }
    StopSignalBlock block;
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
    if (n < 0) {
      // EAGAIN: a descriptor made non-blocking by someone else; wait again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return write_failed_now();
    }
    if (n == 0) return Status(Code::write_failed, 0, EIO, "write failed");
    const auto wrote = static_cast<std::size_t>(n);
    done.fetch_add(wrote, std::memory_order_relaxed);
    data += wrote;
    size -= wrote;
  }
  return {};
}

// Writes out a unit's pending text.  The buffer itself is left alone until
// the write is over: a termination signal meanwhile writes just the part not
// yet written, so that no line is lost or written twice.
// write_failed with errno when the text cannot be written.
Status flush_text(Unit& s) {
  if (s.wbuf.empty()) return {};
  std::atomic<std::size_t>& done = written[&s - units];
  Status status;
  if (s.fd < 0) {
    status = Status(Code::write_failed, 0, EBADF, "not open");
  } else {
    const std::size_t at = done.load(std::memory_order_relaxed);
    status = write_counted(s.fd, s.regular, s.wbuf.data() + at, s.wbuf.size() - at, done);
  }
  {
    StopSignalBlock block;
    s.wbuf.clear();
    done.store(0, std::memory_order_relaxed);
  }
  return status;
}

// Replaces a unit's state while the termination handler cannot look at it.
void reset_unit(Unit& s, Unit&& with) {
  StopSignalBlock block;
  s = std::move(with);
  written[&s - units].store(0, std::memory_order_relaxed);
}

}  // namespace

namespace detail {

Unit& unit_ref(std::int64_t u) {
  if (!valid_unit(u)) {
    stream_failure("stream unit " + std::to_string(u) + " is out of range 0.." +
                   std::to_string(kMaxUnit));
  }
  return units[u];
}

void flush_or_fail(std::int64_t u, Unit& s) {
  if (const Status flushed = flush_text(s); !flushed.ok()) {
    fail_errno(u, "write error", flushed.error());
  }
}

// Prepares a unit for reading: opens a lazy file, flushes pending text.
void prepare_read(std::int64_t u, Unit& s) {
  ensure_connected(u, s);
  if (s.lazy) open_lazy(u, s, false);
  flush_or_fail(u, s);
  // The reader follows the descriptor, which a lazy open has just set.
  if (s.reader.fd() != s.fd) s.reader.attach(s.fd, s.seekable);
}

// Prepares a unit for writing: opens a lazy file, drops read-ahead.
void prepare_write(std::int64_t u, Unit& s) {
  ensure_connected(u, s);
  if (s.lazy) open_lazy(u, s, true);
  if (s.reader.buffered() > 0) {
    if (!s.seekable)
      stream_failure(u, "cannot write after reading ahead on a stream that cannot seek");
    off_t pos = logical_position(u, s);
    if (::lseek(s.fd, pos, SEEK_SET) < 0) fail_errno(u, "cannot position", errno);
  }
  s.reader.drop();
}

}  // namespace detail

using detail::flush_or_fail;
using detail::prepare_read;
using detail::prepare_write;
using detail::unit_ref;

void init_streams() {
  for (std::int64_t u = 0; u <= kMaxUnit; ++u) units[u] = Unit{};
  connect_std(kStderrUnit, 2);
  connect_std(kCardUnit, 0);
  connect_std(kListingUnit, 1);
}

Status try_open_unit(std::int64_t unit, std::string_view path, FileKind kind, bool at_end,
                     bool must_write) {
  Unit& s = unit_ref(unit);
  close_unit(unit);
  const std::string name(trim_trailing_blanks(path));
  if (name.empty()) return open_failed(unit, name, ENOENT);
  struct stat st {};
  bool exists = ::stat(name.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return open_failed(unit, name, EISDIR);
  Unit fresh;
  fresh.kind = kind;
  fresh.path = name;
  fresh.owns_fd = true;
  if (exists && !S_ISREG(st.st_mode)) {
    fresh.lazy = true;
    fresh.seekable = S_ISBLK(st.st_mode);
  } else {
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // A file we may read but not write is still a good input file.
    if (fd < 0 && exists && !must_write &&
        (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
      do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return open_failed(unit, name, errno);
    fresh.fd = fd;
    fresh.regular = true;
    fresh.seekable = true;
    if (at_end && ::lseek(fd, 0, SEEK_END) < 0) {
      const int err = errno;
      ::close(fd);
      return open_failed(unit, name, err);
    }
  }
  fresh.connected = true;
  fresh.at_start = !at_end;
  if (kind == FileKind::text && fresh.fd >= 0) fresh.line_flush = ::isatty(fresh.fd) == 1;
  reset_unit(s, std::move(fresh));
  return {};
}

void open_unit(std::int64_t unit, std::string_view path, FileKind kind, bool at_end) {
  const Status opened = try_open_unit(unit, path, kind, at_end);
  if (!opened.ok()) open_failure(unit, path, opened.error());
}

Status open_existing_text(std::int64_t unit, std::string_view path) {
  const std::string name(trim_trailing_blanks(path));
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    close_unit(unit);
    return Status(Code::absent, unit, 0, "no file " + name);
  }
  return try_open_unit(unit, name, FileKind::text, false);
}

bool is_connected(std::int64_t unit) { return valid_unit(unit) && units[unit].connected; }

int unit_descriptor(std::int64_t unit) { return is_connected(unit) ? units[unit].fd : -1; }

bool unit_is_regular(std::int64_t unit) { return is_connected(unit) && units[unit].regular; }

std::string_view unit_file_name(std::int64_t unit) {
  if (!valid_unit(unit) || !units[unit].connected) return {};
  return units[unit].path;
}

bool unit_is_file(std::int64_t unit, std::string_view path) {
  if (!is_connected(unit)) return false;
  const Unit& s = units[unit];
  struct stat held {};
  int rc = s.fd >= 0 ? ::fstat(s.fd, &held) : ::stat(s.path.c_str(), &held);
  if (rc != 0) return false;
  const std::string name(path);
  struct stat named {};
  if (::stat(name.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void close_unit(std::int64_t unit) {
  Unit& s = unit_ref(unit);
  if (s.connected) {
    const Status flushed = flush_text(s);
    if (s.owns_fd && s.fd >= 0) ::close(s.fd);
    reset_unit(s, Unit{});
    if (!flushed.ok()) {
      // The data are lost; say so rather than pretend the file is whole.
      reconnect_std(unit);
      fail_errno(unit, "write error on close", flushed.error());
    }
  }
  reconnect_std(unit);
}

void rewind_unit(std::int64_t unit) {
  Unit& s = unit_ref(unit);
  ensure_connected(unit, s);
  flush_or_fail(unit, s);
  if (!s.seekable) {
    // Nothing consumed yet: the stream already stands at its start.
    if (s.at_start) return;
    stream_failure(unit, "cannot rewind a stream that cannot seek");
  }
  if (::lseek(s.fd, 0, SEEK_SET) < 0) fail_errno(unit, "cannot rewind", errno);
  s.reader.drop();
  s.at_start = true;
  s.records = 0;
  if (s.kind == FileKind::binary) s.truncate_on_write = true;
}

void truncate_here(std::int64_t unit) {
  Unit& s = unit_ref(unit);
  ensure_connected(unit, s);
  flush_or_fail(unit, s);
  if (!s.regular || s.fd < 0) return;
  off_t pos = logical_position(unit, s);
  if (::ftruncate(s.fd, pos) != 0) fail_errno(unit, "cannot end the file", errno);
  if (::lseek(s.fd, pos, SEEK_SET) < 0) fail_errno(unit, "cannot position", errno);
  s.reader.drop();
  s.truncate_on_write = false;
}

WriteMark write_mark(std::int64_t unit) {
  Unit& s = unit_ref(unit);
  ensure_connected(unit, s);
  WriteMark mark;
  mark.records = s.records;
  if (s.regular && s.fd >= 0) mark.offset = static_cast<std::int64_t>(logical_position(unit, s));
  return mark;
}

DescriptorReader& binary_reader(std::int64_t unit) {
  Unit& s = unit_ref(unit);
  prepare_read(unit, s);
  if (s.kind != FileKind::binary) stream_failure(unit, "record read on a text stream");
  s.at_start = false;
  return s.reader;
}

Result<int> binary_write_fd(std::int64_t unit) {
  Unit& s = unit_ref(unit);
  prepare_write(unit, s);
  if (s.kind != FileKind::binary) stream_failure(unit, "record write on a text stream");
  if (s.truncate_on_write && s.regular) {
    const off_t pos = ::lseek(s.fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(s.fd, pos) != 0) {
      const int err = errno;
      return Status(Code::write_failed, unit, err,
                    "cannot end the file " + s.path + ": " + std::strerror(err));
    }
  }
  s.truncate_on_write = false;
  s.at_start = false;
  return s.fd;
}

std::int64_t& record_count(std::int64_t unit) { return unit_ref(unit).records; }

Status flush_close_all() {
  // A termination signal while the text is written out writes what is left
  // of it; the close and the unit's reset happen with the signals blocked.
  Status first;
  for (std::int64_t u = 0; u <= kMaxUnit; ++u) {
    Unit& s = units[u];
    if (!s.connected) continue;
    if (const Status flushed = flush_text(s); !flushed.ok() && first.ok()) {
      first = Status(Code::write_failed, u, flushed.error(),
                     "write error on unit " + std::to_string(u) + " (file " + s.path +
                         "): " + std::strerror(flushed.error()));
    }
    StopSignalBlock block;
    // From the first close on, the output field file may be closed: the
    // handler no longer looks at it.
    note_run_ending();
    if (s.owns_fd && s.fd >= 0) ::close(s.fd);
    reset_unit(s, Unit{});
  }
  note_run_ending();
  return first;
}

void write_buffered_for_signal() noexcept {
  for (std::int64_t u = 0; u <= kMaxUnit; ++u) {
    const Unit& s = units[u];
    if (!s.connected || s.fd < 0 || s.wbuf.empty()) continue;
    const std::size_t done = std::min(written[u].load(std::memory_order_relaxed), s.wbuf.size());
    write_without_waiting(s.fd, std::string_view(s.wbuf).substr(done));
  }
}

}  // namespace topbin::runtime
