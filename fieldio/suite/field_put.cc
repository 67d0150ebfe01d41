#include "fieldio/suite/field_put.h"

#include <algorithm>
#include <string>

#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "fieldio/io/field_io.h"
#include "fieldio/io/record_framing.h"
#include "fieldio/suite/label_fields.h"
#include "fieldio/suite/lblchk.h"
#include "runtime/stop_signals.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

void FieldPut::begin(std::int64_t nf, std::span<std::int64_t> ibuf) {
  require_label_words(ibuf, "RECPUT");
  std::int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);
  const std::int64_t data_words = len - kLabelWords;
  const auto room = static_cast<std::int64_t>(ibuf.size()) - kLabelWords;
  // The label promises more data words than the buffer holds: writing them
  // would read past the caller's array.
  if (data_words > room) {
    runtime::write_line(runtime::kListingUnit, too_small_line(ibuf, " BUFFER IS TOO SMALL", room));
    runtime::xit("RECPUT", -3, record_too_long_reason(data_words, room));
  }
  nf_ = nf;
  ibuf_ = ibuf;
  stored_ = static_cast<std::size_t>(std::max<std::int64_t>(data_words, 0));

  // The file's end before this field: a failed write is cut back to it.
  const runtime::WriteMark unit_mark = runtime::write_mark(nf);
  mark_ = FieldMark{unit_mark.offset, unit_mark.records / 2};
  const bool regular = mark_.offset >= 0;
  name_ = runtime::unit_file_name(nf);
  // A regular file takes the whole field before a termination signal is let
  // through, so that its handler finds the file ending at a whole field.  A
  // pipe is not held up: a stalled reader must not make the run unstoppable.
  hold_.reset();
  if (regular) hold_.emplace();
  runtime::note_output_field_start(runtime::unit_descriptor(nf), regular, name_, mark_.offset,
                                   mark_.fields);
  const runtime::Result<int> fd = runtime::binary_write_fd(nf);
  fd_ = fd.ok() ? fd.value() : -1;
  written_ = fd.ok() ? runtime::Status()
                     : field_write_refused(runtime::unit_descriptor(nf), mark_, fd.status().error(),
                                           name_);
}

void FieldPut::write() noexcept {
  if (fd_ < 0) return;
  written_ =
      write_field(fd_, mark_, ibuf_.first(kLabelWords), ibuf_.subspan(kLabelWords, stored_), name_);
}

void FieldPut::finish() {
  switch (written_.code()) {
    case Code::ok:
      break;
    case Code::label_write_failed:
      runtime::xit("RECPUT", -1, written_.reason());
    default:
      runtime::xit("RECPUT", -2, written_.reason());
  }
  runtime::record_count(nf_) += 2;
  runtime::note_output_field_end(mark_.offset, mark_.fields);
  hold_.reset();
}

}  // namespace topbin::fieldio
