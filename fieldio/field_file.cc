/*
 * Reads and writes whole fields, a label and its values, through one record buffer per object that
 * is allocated once and reused. Reading frames a record into the buffer and then decodes it;
 * writing settles the label, sizes it, packs the values and only then touches the descriptor.
 * Errors come back as a status.
 */
#include "fieldio/field_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/reasons.h"
#include "fieldio/recpk2.h"
#include "runtime/descriptor_io.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

namespace {

// A descriptor that fstat refuses counts as not seekable, like a pipe.
bool is_seekable(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace

FieldReader::FieldReader(int fd, std::string name)
    : reader_(std::make_unique<runtime::DescriptorReader>(fd, is_seekable(fd))),
      buffer_(std::make_unique_for_overwrite<std::int64_t[]>(kRecordBufferWords)),
      name_(std::move(name)) {}

// Defined here because the header only declares DescriptorReader, and unique_ptr needs the
// complete type to delete it.
FieldReader::~FieldReader() = default;

runtime::Result<FieldValues> FieldReader::next(std::span<std::int64_t, 8> label,
                                               std::span<double> values) {
  const std::span<std::int64_t> ibuf(buffer_.get(), kRecordBufferWords);
  const runtime::Result<FieldRead> read =
      read_field(*reader_, records_, Request{}, ibuf, kMaxValues, values, name_);
  // A label that cannot be sized or a record too long still hands its label over.
  if (read.ok() || read.status().is(Code::bad_density) || read.status().is(Code::bad_dimensions) ||
      read.status().is(Code::too_large)) {
    // After any other failure the caller's label stays as it was.
    std::copy_n(ibuf.begin(), kLabelWords, label.begin());
  }
  if (!read.ok()) return read.status();
  const Status decoded = decode_field(read.value(), ibuf, values);
  if (!decoded.ok()) return decoded;
  return FieldValues{read->field, std::max<std::int64_t>(read->shape.values, 0)};
}

FieldWriter::FieldWriter(int fd, std::string name)
    : fd_(fd),
      name_(std::move(name)),
      buffer_(std::make_unique_for_overwrite<std::int64_t[]>(kRecordBufferWords)) {
  // Taken before the first write, so that even a failed first field has a point to cut back to.
  mark_.offset = runtime::cuttable_offset(fd);
}

FieldWriter::~FieldWriter() = default;

Status FieldWriter::write(std::span<std::int64_t, 8> label, std::span<double> values) {
  // Refusals below leave the mark alone: after 4 fields, a refused one is number 5, and so is the
  // next attempt.
  const std::int64_t field = mark_.fields + 1;
  const std::span<std::int64_t> ibuf(buffer_.get(), kRecordBufferWords);
  std::copy(label.begin(), label.end(), ibuf.begin());
  const std::span<std::int64_t> written_label = ibuf.first(kLabelWords);
  // Must precede the sizing, because the density decides the record's length.
  settle_density(written_label);

  const runtime::Result<RecordShape> shape = record_shape(written_label);
  if (!shape.ok()) {
    const Status& refusal = shape.status();
    return Status(refusal.code(), field, 0, refusal.reason());
  }
  if (shape->field_words > kMaxValues) {
    return Status(Code::too_large, field, 0,
                  too_many_values_reason(shape->field_words, kMaxValues));
  }
  // Surplus values are accepted: for a label calling for 50, 60 given pass and 40 are refused.
  if (shape->field_words > static_cast<std::int64_t>(values.size())) {
    return Status(Code::misfit, field, 0,
                  "the label calls for " + std::to_string(shape->field_words) + " values where " +
                      std::to_string(values.size()) + " were given");
  }
  const Status packed = pack_record(ibuf, kMaxValues, values);
  if (!packed.ok()) return Status(packed.code(), field, 0, packed.reason());
  // The caller's label changes only once packing has succeeded.
  std::copy(written_label.begin(), written_label.end(), label.begin());

  // Without the floor at 0, a negative difference would become a huge size in the cast.
  const std::int64_t data_words = std::max<std::int64_t>(shape->record_words - kLabelWords, 0);
  return write_field(fd_, mark_, written_label,
                     ibuf.subspan(kLabelWords, static_cast<std::size_t>(data_words)), name_);
}

}  // namespace topbin::fieldio
