#include "runtime/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/coding.h"
#include "runtime/exit_status.h"
#include "runtime/record_format.h"
#include "runtime/startup.h"
#include "runtime/xit.h"

namespace topbin::runtime {
namespace {

constexpr std::size_t kReadBufferBytes = 1 << 20;
constexpr std::size_t kWriteBufferBytes = 1 << 16;
// Payload rests at least this large are read straight into the caller's
// buffer, together with a read-ahead of kReadAheadBytes.
constexpr std::size_t kDirectReadBytes = 1 << 14;
constexpr std::size_t kReadAheadBytes = 1 << 14;
constexpr std::size_t kMaxLineBytes = 1 << 16;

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
  std::unique_ptr<unsigned char[]> rbuf;
  std::size_t rpos = 0;
  std::size_t rlen = 0;
  std::string wbuf;
};

Unit units[kMaxUnit + 1];

bool valid_unit(std::int64_t u) { return u >= 0 && u <= kMaxUnit; }

Unit& unit_ref(std::int64_t u) {
  if (!valid_unit(u)) {
    std::fprintf(stderr, "%.*s: stream unit %lld is out of range 0..%lld\n",
                 static_cast<int>(program_name().size()), program_name().data(),
                 static_cast<long long>(u), static_cast<long long>(kMaxUnit));
    flush_close_all();
    exit_process(kExitStreamFailure);
  }
  return units[u];
}

void write_stderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes, looping over short reads; returns the bytes read
// (fewer only at the end of the file) or -1 on an error.
ssize_t read_full(int fd, void* data, std::size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

void connect_std(std::int64_t u, int fd) {
  Unit& s = units[u];
  s = Unit{};
  s.connected = true;
  s.kind = FileKind::text;
  s.fd = fd;
  s.owns_fd = false;
  s.path = fd == 0 ? "standard input" : fd == 1 ? "standard output" : "standard error";
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    s.regular = S_ISREG(st.st_mode);
    s.seekable = s.regular || S_ISBLK(st.st_mode);
  }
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
  std::string msg(program_name());
  msg += ": unit " + std::to_string(u) +
         " is not bound to a file: no file was named for it on the command line\n";
  write_stderr(msg);
  flush_close_all();
  exit_process(kExitStreamFailure);
}

// Logical position: the file offset less the bytes read ahead.
off_t logical_position(std::int64_t u, Unit& s) {
  off_t pos = ::lseek(s.fd, 0, SEEK_CUR);
  if (pos < 0) fail_errno(u, "cannot find the position", errno);
  return pos - static_cast<off_t>(s.rlen - s.rpos);
}

bool flush_text(Unit& s) {
  if (s.wbuf.empty()) return true;
  bool ok = s.fd >= 0 && write_all(s.fd, s.wbuf.data(), s.wbuf.size());
  s.wbuf.clear();
  return ok;
}

void flush_or_fail(std::int64_t u, Unit& s) {
  if (!flush_text(s)) fail_errno(u, "write error", errno ? errno : EIO);
}

// Prepares a unit for reading: opens a lazy file, flushes pending text.
void prepare_read(std::int64_t u, Unit& s) {
  ensure_connected(u, s);
  if (s.lazy) open_lazy(u, s, false);
  flush_or_fail(u, s);
  if (!s.rbuf) s.rbuf = std::make_unique<unsigned char[]>(kReadBufferBytes);
}

// Prepares a unit for writing: opens a lazy file, drops read-ahead.
void prepare_write(std::int64_t u, Unit& s) {
  ensure_connected(u, s);
  if (s.lazy) open_lazy(u, s, true);
  if (s.rpos < s.rlen) {
    if (!s.seekable)
      stream_failure(u, "cannot write after reading ahead on a stream that cannot seek");
    off_t pos = logical_position(u, s);
    if (::lseek(s.fd, pos, SEEK_SET) < 0) fail_errno(u, "cannot position", errno);
  }
  s.rpos = s.rlen = 0;
}

// Makes at least `n` bytes available in the read buffer when the file holds
// them, reading no further than `most` bytes into the buffer; returns the
// bytes available.
std::size_t fill_at_least(std::int64_t u, Unit& s, std::size_t n,
                          std::size_t most = kReadBufferBytes) {
  if (s.rlen - s.rpos >= n) return s.rlen - s.rpos;
  if (s.rpos > 0) {
    std::memmove(s.rbuf.get(), s.rbuf.get() + s.rpos, s.rlen - s.rpos);
    s.rlen -= s.rpos;
    s.rpos = 0;
  }
  const std::size_t limit = std::min(kReadBufferBytes, std::max(n, most));
  while (s.rlen < n) {
    ssize_t got = ::read(s.fd, s.rbuf.get() + s.rlen, limit - s.rlen);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_errno(u, "read error", errno);
    if (got == 0) break;
    s.rlen += static_cast<std::size_t>(got);
  }
  return s.rlen - s.rpos;
}

// Copies `size` bytes of the stream into `dest`: first from the read-ahead,
// then straight from the file.  A large rest is read with one vectored read
// that also refills the read-ahead with what follows (the next record's
// markers and label), so each record costs about one system call and the
// data are copied once.  False when the file ends first.
bool take_bytes(std::int64_t u, Unit& s, unsigned char* dest, std::size_t size) {
  std::size_t buffered = std::min(size, s.rlen - s.rpos);
  if (buffered > 0) std::memcpy(dest, s.rbuf.get() + s.rpos, buffered);
  s.rpos += buffered;
  std::size_t rest = size - buffered;
  if (rest == 0) return true;
  if (rest < kDirectReadBytes) {
    // Only a read-ahead beyond the rest: a large record that follows is
    // then read straight into its buffer rather than through this one.
    if (fill_at_least(u, s, rest, rest + kReadAheadBytes) < rest) {
      s.rpos = s.rlen;
      return false;
    }
    std::memcpy(dest + buffered, s.rbuf.get() + s.rpos, rest);
    s.rpos += rest;
    return true;
  }
  // The read-ahead is empty here: everything buffered has been taken.
  s.rpos = s.rlen = 0;
  unsigned char* to = dest + buffered;
  while (rest > 0) {
    iovec iov[2] = {{to, rest}, {s.rbuf.get(), kReadAheadBytes}};
    ssize_t got = ::readv(s.fd, iov, 2);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_errno(u, "read error", errno);
    if (got == 0) return false;
    auto n = static_cast<std::size_t>(got);
    if (n >= rest) {
      s.rlen = n - rest;
      rest = 0;
    } else {
      to += n;
      rest -= n;
    }
  }
  return true;
}

// Passes over `size` bytes.  False when the file ends first.
bool skip_bytes(std::int64_t u, Unit& s, std::uint64_t size) {
  std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(size, s.rlen - s.rpos));
  s.rpos += buffered;
  std::uint64_t rest = size - buffered;
  if (rest == 0) return true;
  if (s.seekable) {
    // A surplus that runs past the end of the file is a record cut short;
    // check it before moving rather than seeking beyond the end.
    struct stat st {};
    if (::fstat(s.fd, &st) != 0) fail_errno(u, "cannot examine the file", errno);
    off_t pos = ::lseek(s.fd, 0, SEEK_CUR);
    if (pos < 0) fail_errno(u, "cannot find the position", errno);
    if (static_cast<std::uint64_t>(st.st_size - pos) < rest) {
      ::lseek(s.fd, 0, SEEK_END);
      return false;
    }
    if (::lseek(s.fd, static_cast<off_t>(rest), SEEK_CUR) < 0)
      fail_errno(u, "cannot position", errno);
    return true;
  }
  while (rest > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(rest, kReadBufferBytes));
    ssize_t got = read_full(s.fd, s.rbuf.get(), chunk);
    if (got < 0) fail_errno(u, "read error", errno);
    if (got == 0) return false;
    rest -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// Reads one framed record, storing its first dest_bytes bytes in dest.
RecordStatus read_framed(std::int64_t u, unsigned char* dest, std::size_t dest_bytes) {
  Unit& s = unit_ref(u);
  prepare_read(u, s);
  if (s.kind != FileKind::binary) stream_failure(u, "record read on a text stream");
  s.at_start = false;
  std::size_t avail = fill_at_least(u, s, record_format::kMarkerBytes);
  // The file ends where a record would start: a clean end.
  if (avail == 0) return RecordStatus::end_of_file;
  // Fewer than 4 bytes left: a stray tail, not a record.
  if (avail < record_format::kMarkerBytes) {
    s.rpos = s.rlen;
    return RecordStatus::damaged;
  }
  std::uint32_t lead = coding::load_u32(s.rbuf.get() + s.rpos);
  s.rpos += record_format::kMarkerBytes;
  // A record shorter than the words asked for cannot be what the caller expects.
  if (lead < dest_bytes) return RecordStatus::damaged;
  // The payload cut by the end of the file: damage.
  if (!take_bytes(u, s, dest, dest_bytes)) return RecordStatus::damaged;
  if (!skip_bytes(u, s, lead - dest_bytes)) return RecordStatus::damaged;
  // The closing marker missing or cut: damage.
  if (fill_at_least(u, s, record_format::kMarkerBytes) < record_format::kMarkerBytes) {
    s.rpos = s.rlen;
    return RecordStatus::damaged;
  }
  std::uint32_t trail = coding::load_u32(s.rbuf.get() + s.rpos);
  s.rpos += record_format::kMarkerBytes;
  // Unequal markers: the framing cannot be trusted from here on.
  if (trail != lead) return RecordStatus::damaged;
  ++s.records;
  return RecordStatus::ok;
}

}  // namespace

void init_streams() {
  for (std::int64_t u = 0; u <= kMaxUnit; ++u) units[u] = Unit{};
  connect_std(0, 2);
  connect_std(5, 0);
  connect_std(6, 1);
}

int try_open_unit(std::int64_t unit, std::string_view path, FileKind kind, bool at_end) {
  Unit& s = unit_ref(unit);
  close_unit(unit);
  std::string name(path);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return ENOENT;
  struct stat st {};
  bool exists = ::stat(name.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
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
    if (fd < 0 && exists && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
      do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return errno;
    fresh.fd = fd;
    fresh.regular = true;
    fresh.seekable = true;
    if (at_end && ::lseek(fd, 0, SEEK_END) < 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
  }
  fresh.connected = true;
  fresh.at_start = !at_end;
  s = std::move(fresh);
  return 0;
}

void open_unit(std::int64_t unit, std::string_view path, FileKind kind, bool at_end) {
  int err = try_open_unit(unit, path, kind, at_end);
  if (err != 0) open_failure(unit, path, err);
}

bool open_existing_text(std::int64_t unit, std::string_view path) {
  std::string name(path);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    close_unit(unit);
    return false;
  }
  return try_open_unit(unit, name, FileKind::text, false) == 0;
}

bool is_connected(std::int64_t unit) { return valid_unit(unit) && units[unit].connected; }

std::string_view unit_file_name(std::int64_t unit) {
  if (!valid_unit(unit) || !units[unit].connected) return {};
  return units[unit].path;
}

bool unit_file_identity(std::int64_t unit, std::uint64_t& device, std::uint64_t& inode) {
  if (!is_connected(unit)) return false;
  Unit& s = units[unit];
  struct stat st {};
  int rc = s.fd >= 0 ? ::fstat(s.fd, &st) : ::stat(s.path.c_str(), &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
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
    bool ok = flush_text(s);
    if (s.owns_fd && s.fd >= 0) ::close(s.fd);
    s = Unit{};
    if (!ok) {
      // The data are lost; say so rather than pretend the file is whole.
      if (unit == 0 || unit == 5 || unit == 6) connect_std(unit, unit == 0 ? 2 : unit == 5 ? 0 : 1);
      stream_failure(unit, "write error on close");
    }
  }
  if (unit == 0) connect_std(0, 2);
  if (unit == 5) connect_std(5, 0);
  if (unit == 6) connect_std(6, 1);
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
  s.rpos = s.rlen = 0;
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
  s.rpos = s.rlen = 0;
  s.truncate_on_write = false;
}

namespace {

// Reads the next record into the bytes of a caller's array of words.
RecordStatus read_into(std::int64_t unit, std::span<std::byte> bytes) {
  // The marker states at most 2^32 - 1 bytes; a larger request cannot match.
  if (bytes.size() > static_cast<std::size_t>(record_format::kMaxPayloadBytes)) {
    return RecordStatus::damaged;
  }
  return read_framed(unit, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

RecordStatus read_record(std::int64_t unit, std::span<std::int64_t> dest) {
  return read_into(unit, std::as_writable_bytes(dest));
}

RecordStatus read_record(std::int64_t unit, std::span<double> dest) {
  return read_into(unit, std::as_writable_bytes(dest));
}

RecordStatus skip_record(std::int64_t unit) { return read_framed(unit, nullptr, 0); }

bool write_record(std::int64_t unit, std::span<const std::int64_t> words) {
  Unit& s = unit_ref(unit);
  prepare_write(unit, s);
  if (s.kind != FileKind::binary) stream_failure(unit, "record write on a text stream");
  std::span<const std::byte> payload = std::as_bytes(words);
  if (payload.size() > static_cast<std::size_t>(record_format::kMaxPayloadBytes)) {
    errno = EFBIG;
    return false;
  }
  if (s.truncate_on_write && s.regular) {
    off_t pos = ::lseek(s.fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(s.fd, pos) != 0) return false;
  }
  s.truncate_on_write = false;
  s.at_start = false;
  unsigned char lead[record_format::kMarkerBytes];
  coding::store_u32(lead, static_cast<std::uint32_t>(payload.size()));
  iovec iov[3] = {{lead, sizeof lead},
                  {const_cast<std::byte*>(payload.data()), payload.size()},
                  {lead, sizeof lead}};
  int first = 0;
  while (first < 3) {
    ssize_t n = ::writev(s.fd, iov + first, 3 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // No progress without an error: report it as an I/O error rather than
    // loop.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    auto done = static_cast<std::size_t>(n);
    while (first < 3 && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (first < 3) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
  ++s.records;
  return true;
}

std::int64_t records_done(std::int64_t unit) { return unit_ref(unit).records; }

WriteMark write_mark(std::int64_t unit) {
  Unit& s = unit_ref(unit);
  ensure_connected(unit, s);
  WriteMark mark;
  mark.records = s.records;
  if (s.regular && s.fd >= 0) mark.offset = static_cast<std::int64_t>(logical_position(unit, s));
  return mark;
}

int cut_back(std::int64_t unit, const WriteMark& mark) {
  Unit& s = unit_ref(unit);
  // Only a regular file can be cut; a pipe or device keeps what it took.
  if (!s.connected || !s.regular || s.fd < 0 || mark.offset < 0) return 0;
  const auto end = static_cast<off_t>(mark.offset);
  if (::ftruncate(s.fd, end) != 0 || ::lseek(s.fd, end, SEEK_SET) < 0) return errno;
  s.rpos = s.rlen = 0;
  s.records = mark.records;
  // The cut also dropped whatever the file held beyond a rewind.
  s.truncate_on_write = false;
  return 0;
}

bool read_line(std::int64_t unit, std::string& line) {
  Unit& s = unit_ref(unit);
  prepare_read(unit, s);
  if (s.kind != FileKind::text) stream_failure(unit, "line read on a binary stream");
  s.at_start = false;
  line.clear();
  bool any = false;
  // Bytes of the line seen, kept or not.
  std::size_t seen = 0;
  // Keeps at most kMaxLineBytes of a line, so that a file without line ends
  // (a field file named as the card file, say) cannot exhaust memory.
  auto keep = [&line, &seen](const unsigned char* from, std::size_t len) {
    const std::size_t room = kMaxLineBytes - std::min(kMaxLineBytes, line.size());
    line.append(reinterpret_cast<const char*>(from), std::min(len, room));
    seen += len;
  };
  // A carriage return just before the line feed, or at the very end of the
  // file, belongs to the line end, so that a file saved with CR LF line ends
  // reads like its LF version.  In a line cut at kMaxLineBytes the kept
  // bytes do not reach the line end, so nothing is removed there.
  auto end_line = [&line, &seen]() {
    if (seen == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
  };
  for (;;) {
    if (s.rpos == s.rlen && fill_at_least(unit, s, 1) == 0) {
      end_line();
      return any;
    }
    any = true;
    const unsigned char* begin = s.rbuf.get() + s.rpos;
    const void* nl = std::memchr(begin, '\n', s.rlen - s.rpos);
    if (nl != nullptr) {
      auto len = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - begin);
      keep(begin, len);
      s.rpos += len + 1;
      end_line();
      return true;
    }
    keep(begin, s.rlen - s.rpos);
    s.rpos = s.rlen;
  }
}

void write_line(std::int64_t unit, std::string_view text) {
  Unit& s = unit_ref(unit);
  prepare_write(unit, s);
  if (s.kind != FileKind::text) stream_failure(unit, "line write on a binary stream");
  s.at_start = false;
  s.wbuf.append(text);
  s.wbuf.push_back('\n');
  if (s.wbuf.size() >= kWriteBufferBytes) flush_or_fail(unit, s);
}

bool flush_close_all() {
  bool all_ok = true;
  for (std::int64_t u = 0; u <= kMaxUnit; ++u) {
    Unit& s = units[u];
    if (!s.connected) continue;
    if (!flush_text(s)) {
      if (all_ok) {
        std::string msg(program_name());
        msg += ": write error on unit " + std::to_string(u) + " (file " + s.path + ")\n";
        write_stderr(msg);
      }
      all_ok = false;
    }
    if (s.owns_fd && s.fd >= 0) ::close(s.fd);
    s = Unit{};
  }
  return all_ok;
}

void write_buffered_for_signal() noexcept {
  for (const Unit& s : units) {
    if (!s.connected || s.fd < 0 || s.wbuf.empty()) continue;
    const char* p = s.wbuf.data();
    std::size_t n = s.wbuf.size();
    while (n > 0) {
      ssize_t w = ::write(s.fd, p, n);
      if (w <= 0) break;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
}

void stream_failure(std::int64_t unit, std::string_view what) {
  std::string msg(program_name());
  msg += ": ";
  msg += what;
  msg += " on unit " + std::to_string(unit);
  if (valid_unit(unit) && units[unit].connected) {
    msg += " (file ";
    msg += units[unit].path;
    msg += ")";
  }
  msg += "\n";
  write_stderr(msg);
  flush_close_all();
  exit_process(kExitStreamFailure);
}

void open_failure(std::int64_t unit, std::string_view path, int err) {
  std::string msg(program_name());
  msg += ": cannot open file ";
  msg += path;
  msg += " on unit " + std::to_string(unit) + ": ";
  msg += std::strerror(err);
  msg += "\n";
  write_stderr(msg);
  flush_close_all();
  exit_process(kExitStreamFailure);
}

std::string visible_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

void conversion_failure(std::int64_t unit, std::string_view text) {
  std::string msg(program_name());
  msg += ": input conversion error on unit " + std::to_string(unit);
  if (valid_unit(unit) && units[unit].connected) {
    msg += " (file ";
    msg += units[unit].path;
    msg += ")";
  }
  msg += ": not a number: \"";
  msg += visible_text(text);
  msg += "\"\n";
  write_stderr(msg);
  flush_close_all();
  exit_process(kExitConversion);
}

}  // namespace topbin::runtime
