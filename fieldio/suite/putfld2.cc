/*
 * Packs an array of reals behind a label and hands the record to a writer. One routine packs in
 * the caller's own buffer and writes at once; the other two copy the label into a separate output
 * buffer and leave a write begun on a FieldPut, which the caller must complete. Each checks the
 * label length before it copies label words and bounds the packer by maxpk and the words behind
 * the label.
 */
#include "fieldio/suite/putfld2.h"

#include <algorithm>
#include <array>

#include "fieldio/format/layout.h"
#include "fieldio/suite/label_fields.h"
#include "fieldio/suite/recpk2.h"
#include "fieldio/suite/recput.h"
#include "fieldio/suite/split_pack.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

void putfld2(std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf, std::int64_t maxpk,
             PackerMessages& messages) {
  require_label_words(ibuf, "PUTFLD2");
  std::array<std::int64_t, static_cast<std::size_t>(kLabelWords)> saved{};
  // The packer may change the label, as when density 8 is written as 4, so the caller's words are
  // kept here and go back only after recput has written the changed ones.
  std::copy_n(ibuf.begin(), kLabelWords, saved.begin());
  // An 18-word ibuf with maxpk 100 gives room 10: a large maxpk cannot carry the packer past the
  // buffer.
  const std::int64_t room =
      std::min<std::int64_t>(maxpk, static_cast<std::int64_t>(ibuf.size()) - kLabelWords);
  fieldio::recpk2(ibuf, room, g, messages);
  recput(nf, ibuf);
  std::copy(saved.begin(), saved.end(), ibuf.begin());
}

namespace {

// Puts the label of ibuf into the output's buffer; returns the data words
// the field may take there.
std::int64_t label_output(std::span<const std::int64_t> ibuf, std::span<std::int64_t> out,
                          std::int64_t maxpk) {
  require_label_words(ibuf, "PUTFLD2");
  require_label_words(out, "PUTFLD2");
  std::copy_n(ibuf.begin(), kLabelWords, out.begin());
  return std::min<std::int64_t>(maxpk, static_cast<std::int64_t>(out.size()) - kLabelWords);
}

}  // namespace

void putfld2_begin(std::int64_t nf, std::span<double> g, std::span<const std::int64_t> ibuf,
                   std::span<std::int64_t> out, std::int64_t maxpk, FieldPut& put,
                   PackerMessages& messages) {
  const std::int64_t room = label_output(ibuf, out, maxpk);
  fieldio::recpk2(out, room, g, messages);
  put.begin(nf, out);
}

bool putfld2_begin_split(std::int64_t nf, runtime::ForkJoin& fork, const PointSplit& split,
                         const RangeScan* scan, std::span<double> g,
                         std::span<const std::int64_t> ibuf, std::span<std::int64_t> out,
                         std::int64_t maxpk, FieldPut& put, PackerMessages& messages) {
  const std::int64_t room = label_output(ibuf, out, maxpk);
  const std::optional<SplitPackPlan> plan = plan_split_pack(split, scan, out, room, g);
  // Nothing has been begun on put yet, so the caller can still send this field through
  // putfld2_begin.
  if (!plan) return false;
  // The messages recpk2 prints before it packs.
  print_density_notes(plan->notes, messages);
  const runtime::Status packed = pack_split(fork, split, *plan, out, g);
  if (packed.is(runtime::Code::unpackable)) {
    runtime::internal_error("RECPK2: PACKING BOUNDED FINITE VALUES RAISED A TRAPPED EXCEPTION");
  }
  if (!packed.ok()) runtime::internal_error("RECPK2: A PIECE LIES OUTSIDE THE RECORD");
  put.begin(nf, out);
  return true;
}

}  // namespace topbin::fieldio
