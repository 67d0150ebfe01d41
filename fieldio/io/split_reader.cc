#include "fieldio/io/split_reader.h"

#include <algorithm>

#include "runtime/descriptor_io.h"
#include "runtime/unit_table.h"

namespace topbin::fieldio {

SplitReader::SplitReader(std::int64_t unit, std::int64_t written_unit, std::int64_t values,
                         std::int64_t room)
    : unit_(unit), values_(values), room_(room) {
  usable_ = values >= kSplitMinValues && runtime::unit_is_regular(unit) &&
            !runtime::unit_is_file(written_unit, runtime::unit_file_name(unit));
}

std::int64_t SplitReader::frame(std::int64_t count, FieldBatch& batch) {
  batch.count = 0;
  asked_ = 0;
  if (!usable_ || count < 1) return 0;
  runtime::DescriptorReader& reader = runtime::binary_reader(unit_);
  if (owned_) {
    start_ = next_;
  } else {
    // A position that cannot be found leaves the fields to the one-thread
    // reader.
    const runtime::Result<std::int64_t> at = reader.offset();
    if (!at.ok()) return 0;
    start_ = at.value();
  }
  asked_ = std::min(count, FieldBatch::kMaxFields);
  std::int64_t offset = start_;
  // One window for the batch: each field's last look holds the next label.
  const DescriptorBytes file(reader.fd(), kUnknownSize);
  const WindowedBytes window(file);
  while (batch.count < asked_ &&
         plan_split_field(window, reader.fd(), offset, values_, room_, batch.labels[batch.count],
                          batch.fields[batch.count])
             .ok()) {
    offset = batch.fields[batch.count].end_offset;
    ++batch.count;
  }
  // The one-thread reader reads a first field that did not frame (take()
  // hands the unit back).
  if (batch.count == 0) return 0;
  // From here fields are read where next_ says; what the unit's reader
  // holds read ahead is not used.
  if (!owned_) {
    reader.drop();
    owned_ = true;
  }
  return batch.count;
}

runtime::Status SplitReader::take(const FieldBatch& batch, std::int64_t taken,
                                  std::span<std::int64_t> label) {
  taken = std::clamp<std::int64_t>(taken, 0, batch.count);
  std::int64_t resume = start_;
  if (taken > 0) {
    std::copy_n(batch.labels[taken - 1], kLabelWords, label.begin());
    resume = batch.fields[taken - 1].end_offset;
    next_ = resume;
    runtime::record_count(unit_) += 2 * taken;
  }
  // A field that does not frame as expected, a trapped exception, a refused
  // read or a file that changed: the one-thread reader takes the field from
  // its start.
  if (taken < asked_) return give_back(resume);
  return {};
}

runtime::Status SplitReader::give_back(std::int64_t offset) {
  if (!owned_) return {};
  owned_ = false;
  const runtime::Status moved = runtime::binary_reader(unit_).seek(offset);
  if (!moved.ok()) {
    return runtime::Status(runtime::Code::read_failed, 0, moved.error(), "cannot position");
  }
  return {};
}

}  // namespace topbin::fieldio
