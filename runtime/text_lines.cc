#include "runtime/text_lines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/descriptor_io.h"
#include "runtime/diagnostics.h"
#include "runtime/stop_signals.h"
#include "runtime/unit_state.h"

namespace topbin::runtime {

using detail::flush_or_fail;
using detail::prepare_read;
using detail::prepare_write;
using detail::Unit;
using detail::unit_ref;

namespace {

constexpr std::size_t kWriteBufferBytes = std::size_t{1} << 16;
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 16;

[[noreturn]] void read_failure(std::int64_t unit, int err) {
  std::string what = "read error: ";
  what += std::strerror(err);
  stream_failure(unit, what);
}

}  // namespace

Status read_line(std::int64_t unit, std::string& line) {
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
    if (s.reader.buffered() == 0) {
      const Status status = s.reader.fill(1);
      if (status.is(Code::read_failed)) read_failure(unit, status.error());
      if (status.is(Code::end)) {
        end_line();
        return any ? Status() : status;
      }
    }
    any = true;
    const unsigned char* begin = s.reader.data();
    const void* nl = std::memchr(begin, '\n', s.reader.buffered());
    if (nl != nullptr) {
      auto len = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - begin);
      keep(begin, len);
      s.reader.consume(len + 1);
      end_line();
      return {};
    }
    keep(begin, s.reader.buffered());
    s.reader.consume(s.reader.buffered());
  }
}

void write_line(std::int64_t unit, std::string_view text) {
  Unit& s = unit_ref(unit);
  prepare_write(unit, s);
  if (s.kind != FileKind::text) stream_failure(unit, "line write on a binary stream");
  s.at_start = false;
  {
    StopSignalBlock block;
    s.wbuf.append(text);
    s.wbuf.push_back('\n');
  }
  if (s.line_flush || s.wbuf.size() >= kWriteBufferBytes) flush_or_fail(unit, s);
}

}  // namespace topbin::runtime
