/*
 * Moves whole fields between a descriptor and the caller's arrays, through a record buffer each
 * object keeps between calls. Reading sizes that buffer before its first record, reads a field
 * into it and decodes the values out. Writing settles the density, derives the record's shape from
 * the label, packs inside the buffer and passes label and data to write_field. `records_` and
 * `mark_` carry the position from call to call and give the field number for failures.
 */
#include "fieldio/io/field_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "fieldio/format/field_room.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "fieldio/format/record_codec.h"
#include "runtime/descriptor_io.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

namespace {

// A failed fstat answers false, the same as for a pipe.
bool is_seekable(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

FieldReader::FieldReader(int fd, std::string name)
    : reader_(std::make_unique<runtime::DescriptorReader>(fd, is_seekable(fd))),
      name_(std::move(name)) {}

FieldReader::~FieldReader() = default;

std::int64_t FieldReader::capacity() {
  // Zero means not sized yet. The first field can be looked at only while no record is consumed;
  // later the room falls back to kMaxValues.
  if (room_ == 0) room_ = records_ == 0 ? first_field_room(*reader_) : kMaxValues;
  return room_;
}

runtime::Result<FieldValues> FieldReader::next(std::span<std::int64_t, 8> label,
                                               std::span<double> values) {
  const std::int64_t room = capacity();
  if (buffer_.size() == 0) {
    if (const Status had = buffer_.allocate(kLabelWords + room); !had.ok()) {
      return Status(
          Code::out_of_memory, records_ / 2 + 1, had.error(),
          "the first field of " + name_ + " holds " + std::to_string(room) +
              " values, and memory for them cannot be had: " + std::strerror(had.error()));
    }
  }
  const std::span<std::int64_t> ibuf = buffer_.span();
  const runtime::Result<FieldRead> read =
      read_field(*reader_, records_, Request{}, ibuf, room, values, name_);
  // A label that cannot be sized or a record too long still hands its label over.
  if (read.ok() || read.status().is(Code::bad_density) || read.status().is(Code::bad_dimensions) ||
      read.status().is(Code::too_large)) {
    // Other read failures leave the caller's `label` as it was; a decoding failure below comes
    // after this copy.
    std::copy_n(ibuf.begin(), kLabelWords, label.begin());
  }
  if (!read.ok()) return read.status();
  const Status decoded = decode_field(read.value(), ibuf, values);
  if (!decoded.ok()) return decoded;
  // A negative value count in the shape is reported as 0.
  return FieldValues{read->field, std::max<std::int64_t>(read->shape.values, 0)};
}

FieldWriter::FieldWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  // A descriptor whose position cannot be found is written like a pipe:
  // without cutting back.
  const runtime::Result<std::int64_t> at = runtime::cuttable_offset(fd);
  mark_.offset = at.ok() ? at.value() : runtime::kNotCuttable;
}

FieldWriter::~FieldWriter() = default;

Status FieldWriter::write(std::span<std::int64_t, 8> label, std::span<double> values) {
  const std::int64_t field = mark_.fields + 1;
  // Settling works on a copy, so a field refused before or during packing leaves the caller's
  // label unchanged.
  std::array<std::int64_t, kLabelWords> settled{};
  std::copy(label.begin(), label.end(), settled.begin());
  settle_density(settled);

  const runtime::Result<RecordShape> shape = record_shape(settled);
  if (!shape.ok()) {
    const Status& refusal = shape.status();
    return Status(refusal.code(), field, 0, refusal.reason());
  }
  if (shape->field_words > kMaxFieldWords) {
    return Status(Code::too_large, field, 0,
                  too_many_values_reason(shape->field_words, kMaxFieldWords));
  }
  // The buffer holds the field's words and the packer's header words.
  const std::int64_t room = std::max(kMaxValues, shape->field_words + kMostRangeHeaderWords);
  // The label's words count towards the size, since label and data share one buffer.
  if (buffer_.size() < kLabelWords + room) {
    if (const Status had = buffer_.allocate(kLabelWords + room); !had.ok()) {
      return Status(Code::out_of_memory, field, had.error(),
                    "memory for a field of " + std::to_string(shape->field_words) +
                        " values cannot be had: " + std::strerror(had.error()));
    }
  }
  const std::span<std::int64_t> ibuf = buffer_.span();
  std::copy(settled.begin(), settled.end(), ibuf.begin());
  const std::span<std::int64_t> written_label = ibuf.first(kLabelWords);
  // Checked before packing, which takes its input from `values`.
  if (shape->field_words > static_cast<std::int64_t>(values.size())) {
    return Status(Code::misfit, field, 0,
                  "the label calls for " + std::to_string(shape->field_words) + " values where " +
                      std::to_string(values.size()) + " were given");
  }
  // The packer is offered everything behind the label, which exceeds `room` when an earlier field
  // was larger.
  const Status packed = pack_record(ibuf, buffer_.size() - kLabelWords, values);
  if (!packed.ok()) return Status(packed.code(), field, 0, packed.reason());
  std::copy(written_label.begin(), written_label.end(), label.begin());

  // record_words includes the label: kLabelWords + 20 gives 20 data words, and a count below
  // kLabelWords gives an empty data span instead of a negative length.
  const std::int64_t data_words = std::max<std::int64_t>(shape->record_words - kLabelWords, 0);
  return write_field(fd_, mark_, written_label,
                     ibuf.subspan(kLabelWords, static_cast<std::size_t>(data_words)), name_);
}

}  // namespace topbin::fieldio
