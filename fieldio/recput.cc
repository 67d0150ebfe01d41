#include "fieldio/recput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/label_fields.h"
#include "fieldio/lblchk.h"
#include "fieldio/reasons.h"
#include "fieldio/record_format.h"
#include "fieldio/record_framing.h"
#include "runtime/stop_signals.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

namespace {

// Ends the run for a field that could not be written (`err`, an errno value):
// a regular file is first cut back to `mark`, the end of the last whole
// field, so that no part of this field stays in it.
[[noreturn]] void write_failed(std::int64_t nf, const runtime::WriteMark& mark, std::int64_t status,
                               int err) {
  const int cut_err = runtime::cut_back(nf, mark);
  runtime::xit("RECPUT", status,
               write_failed_reason(runtime::unit_file_name(nf), err, mark.records / 2,
                                   mark.offset >= 0, cut_err));
}

}  // namespace

void wrtbuf(std::int64_t nf, std::span<const std::int64_t> ibuf, std::int64_t length, bool& ok) {
  ok = false;
  const std::int64_t count = std::max<std::int64_t>(length, 0);
  if (static_cast<std::uint64_t>(count) > ibuf.size()) {
    runtime::internal_error("WRTBUF CALLED WITH A LENGTH BEYOND ITS BUFFER");
  }
  ok = write_record(nf, ibuf.first(static_cast<std::size_t>(count)));
}

void recput(std::int64_t nf, std::span<std::int64_t> ibuf) {
  require_label_words(ibuf, "RECPUT");
  std::int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);
  const std::int64_t data_words = len - kLabelWords;
  const auto room = static_cast<std::int64_t>(ibuf.size()) - kLabelWords;
  // The label promises more data words than the buffer holds: writing them
  // would read past the caller's array.
  if (data_words > room) {
    runtime::write_line(6, too_small_line(ibuf, " BUFFER IS TOO SMALL", room));
    runtime::xit("RECPUT", -3, record_too_long_reason(data_words, room));
  }
  const auto stored = static_cast<std::size_t>(std::max<std::int64_t>(data_words, 0));
  std::span<std::int64_t> label = ibuf.first(kLabelWords);
  std::span<std::int64_t> data = ibuf.subspan(kLabelWords, stored);
  const bool text = is_text_kind(ibuf[0]);

  // Text goes to the file in file form; the caller's words are put back as
  // soon as each record is written.
  if (text) flip_text_words(data);
  flip_label_words(label);
  // The file's end before this field: a failed write is cut back to it.
  const runtime::WriteMark mark = runtime::write_mark(nf);
  const bool regular = mark.offset >= 0;
  // A regular file takes the whole field before a termination signal is let
  // through, so that its handler finds the file ending at a whole field.  A
  // pipe is not held up: a stalled reader must not make the run unstoppable.
  std::optional<runtime::StopSignalBlock> hold;
  if (regular) hold.emplace();
  runtime::note_output_field_start(runtime::unit_descriptor(nf), regular,
                                   runtime::unit_file_name(nf), mark.offset, mark.records / 2);
  bool ok = false;
  wrtbuf(nf, label, kLabelWords, ok);
  int err = errno;
  flip_label_words(label);
  if (!ok) {
    if (text) flip_text_words(data);
    write_failed(nf, mark, -1, err);
  }
  wrtbuf(nf, data, data_words, ok);
  err = errno;
  if (text) flip_text_words(data);
  // The label record of this field is in the file: cutting back removes it.
  if (!ok) write_failed(nf, mark, -2, err);
  const runtime::WriteMark after = runtime::write_mark(nf);
  runtime::note_output_field_end(after.offset, after.records / 2);
}

}  // namespace topbin::fieldio
