#include "driver/output_fields.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "fieldio/format/layout.h"
#include "fieldio/format/label.h"
#include "fieldio/suite/putfld2.h"
#include "fieldio/suite/split_pack.h"
#include "runtime/diagnostics.h"
#include "runtime/startup.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"

namespace topbin::driver {
namespace {

using fieldio::kLabelWords;
using Label = std::array<std::int64_t, static_cast<std::size_t>(kLabelWords)>;

// The density a field of `label` is range packed at: the label's, as the
// writer settles it.
std::int64_t written_density(std::span<const std::int64_t> label) {
  Label settled;
  std::copy_n(label.begin(), kLabelWords, settled.begin());
  (void)fieldio::settle_density(settled);
  return std::abs(settled[fieldio::kDensity]);
}

}  // namespace

OutputFields::~OutputFields() {
  if (handed_off_) two_.fork().tasks().await();
}

void OutputFields::settle() {
  if (!handed_off_) return;
  two_.fork().tasks().await();
  handed_off_ = false;
  put_.finish();
}

void OutputFields::write(std::int64_t field, std::span<double> values,
                         std::span<std::int64_t> record_buffer, std::int64_t checked,
                         const MixedChunk& chunk) {
  // One field at a time: the one before is whole (or reported) first.
  settle();
  runtime::set_trap_field(runtime::TrapField::output, field);
  if (!warned_mixed_ && chunk.mixed()) {
    runtime::warn(chunk.warning(field));
    warned_mixed_ = true;
  }
  Label label;
  std::copy_n(record_buffer.begin(), kLabelWords, label.begin());
  // The field goes into the helper's buffer when the helper writes it, and
  // otherwise into the record buffer, behind a copy of its label that the
  // packer may settle and that is put back after the write.
  const bool helper = on_helper();
  const std::span<std::int64_t> out = helper ? buffer_.span() : record_buffer;
  // With the helper free for joins the field is scanned, and then packed, by
  // pieces on both threads when it is plain and finite (the scan covers the
  // points the warning looks at; density 1 needs no scan and is copied by
  // pieces); anything else is packed here, where a trap or a stop of the
  // packer strikes as on one thread.
  std::optional<fieldio::RangeScan> scan;
  if (helper && two_.helper_joins_next()) {
    scan = fieldio::scan_split(two_.fork(), two_.split(), label, values);
  }
  const fieldio::RangeScan* const scanned = scan ? &*scan : nullptr;
  if (!warned_packing_) warned_packing_ = warn_lost_values(field, values, label, checked, scanned);
  if (!(helper && two_.helper_joins_next() &&
        fieldio::putfld2_begin_split(runtime::kOutputFieldUnit, two_.fork(), two_.split(), scanned,
                                     values, label, out, capacity_, put_, messages_))) {
    fieldio::putfld2_begin(runtime::kOutputFieldUnit, values, label, out, capacity_, put_,
                           messages_);
  }
  if (helper) {
    // The helper owns the buffer and the write until settle().
    two_.fork().tasks().post(write_);
    handed_off_ = true;
    return;
  }
  put_.write();
  put_.finish();
  std::copy(label.begin(), label.end(), record_buffer.begin());
}

bool OutputFields::on_helper() {
  if (overlap_ == Overlap::undecided) {
    // A buffer that cannot be had leaves the writes on the main thread,
    // where they need none: nothing of the run changes.
    overlap_ = two_.in_use() && runtime::unit_is_regular(runtime::kOutputFieldUnit) &&
                       buffer_.allocate(kLabelWords + capacity_).ok()
                   ? Overlap::yes
                   : Overlap::no;
  }
  return overlap_ == Overlap::yes;
}

// Range packing spans the field's smallest to largest value, so a field with
// missing points (1.E38) and differing present values keeps none of them at
// density 2 or more.  The file format requires it to be written so; the
// user hears of it once.  True when the warning was given.  A scan of the field, when the two
// threads made one, holds the answer.
bool OutputFields::warn_lost_values(std::int64_t field, std::span<const double> values,
                                    std::span<const std::int64_t> label, std::int64_t checked,
                                    const fieldio::RangeScan* scan) const {
  const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(checked, 0, capacity_));
  const bool loses = scan ? fieldio::range_packing_loses_values(label, *scan)
                          : fieldio::range_packing_loses_values(label, values.first(count));
  if (!loses) return false;
  runtime::warn("warning: output field " + std::to_string(field) +
                " holds missing points, so range packing at density " +
                std::to_string(written_density(label)) +
                " turns its present values into about the smallest of them; keep fields with "
                "missing points at density 1");
  return true;
}

}  // namespace topbin::driver
