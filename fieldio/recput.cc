#include "fieldio/recput.h"

#include <algorithm>

#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/label_fields.h"
#include "fieldio/lblchk.h"
#include "runtime/machtyp.h"
#include "runtime/record_format.h"
#include "runtime/stream.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

using runtime::lendian;
using runtime::reverse;

namespace {


void reverse_all(std::span<std::int64_t> words) {
  for (std::int64_t& word : words) reverse(word, 8);
}

}  // namespace

void wrtbuf(std::int64_t nf, std::span<const std::int64_t> ibuf, std::int64_t length, bool& ok) {
  ok = false;
  const std::int64_t count = std::max<std::int64_t>(length, 0);
  if (static_cast<std::uint64_t>(count) > ibuf.size()) {
    runtime::stop_with_message("WRTBUF CALLED WITH A LENGTH BEYOND ITS BUFFER");
  }
  ok = runtime::write_record(nf, ibuf.first(static_cast<std::size_t>(count)));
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
    runtime::xit("RECPUT", -3);
  }
  const auto stored = static_cast<std::size_t>(std::max<std::int64_t>(data_words, 0));
  std::span<std::int64_t> label = ibuf.first(kLabelWords);
  std::span<std::int64_t> data = ibuf.subspan(kLabelWords, stored);
  const bool little = lendian();
  const bool text = is_text_kind(ibuf[0]);

  // Text goes to the file in file form; the caller's words are put back as
  // soon as each record is written.
  if (little && text) reverse_all(data);
  if (little) {
    reverse(label[0], 8);
    reverse(label[2], 8);
  }
  bool ok = false;
  wrtbuf(nf, label, kLabelWords, ok);
  if (little) {
    reverse(label[0], 8);
    reverse(label[2], 8);
  }
  if (!ok) {
    if (little && text) reverse_all(data);
    runtime::xit("RECPUT", -1);
  }
  wrtbuf(nf, data, data_words, ok);
  if (little && text) reverse_all(data);
  if (!ok) runtime::xit("RECPUT", -2);
}

}  // namespace topbin::fieldio
