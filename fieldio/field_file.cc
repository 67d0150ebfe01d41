#include "fieldio/field_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/reasons.h"
#include "fieldio/recget.h"
#include "fieldio/record_framing.h"
#include "fieldio/recpk2.h"
#include "runtime/descriptor_io.h"

namespace topbin::fieldio {
namespace {

bool is_seekable(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

FieldResult failed(Outcome outcome, std::int64_t field, std::string reason, int error = 0) {
  FieldResult r;
  r.outcome = outcome;
  r.field = field;
  r.error = error;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

FieldReader::FieldReader(int fd, std::string name)
    : reader_(std::make_unique<runtime::DescriptorReader>(fd, is_seekable(fd))),
      buffer_(std::make_unique_for_overwrite<std::int64_t[]>(kRecordBufferWords)),
      name_(std::move(name)) {}

FieldReader::~FieldReader() = default;

FieldResult FieldReader::next(std::span<std::int64_t, 8> label, std::span<double> values,
                              std::int64_t& count) {
  count = 0;
  const std::span<std::int64_t> ibuf(buffer_.get(), kRecordBufferWords);
  const Search found = search_field(*reader_, records_, Request{}, ibuf, kMaxValues, values);
  switch (found.status) {
    case RecordStatus::end_of_file:
      return failed(Outcome::end, found.field, "");
    case RecordStatus::damaged:
      return failed(Outcome::damaged, found.field, damaged_reason(name_, found.field));
    case RecordStatus::read_failed:
      return failed(Outcome::read_failed, found.field,
                    "read error on " + name_ + ": " + std::strerror(reader_->error()),
                    reader_->error());
    case RecordStatus::ok:
      break;
  }
  std::copy_n(ibuf.begin(), kLabelWords, label.begin());
  RecordShape shape;
  const LabelFault fault = record_shape(label, shape);
  if (found.bad_label) {
    return failed(Outcome::bad_label, found.field, label_fault_reason(label, fault));
  }
  if (!found.read) {
    return failed(Outcome::too_large, found.field,
                  record_too_long_reason(found.data_words, found.room));
  }
  const std::int64_t n = std::max<std::int64_t>(shape.values, 0);
  if (n > static_cast<std::int64_t>(values.size())) {
    return failed(Outcome::too_large, found.field,
                  too_many_values_reason(n, static_cast<std::int64_t>(values.size())));
  }
  if (!found.direct && unpack_record(values, ibuf) != CodecStatus::ok) {
    return failed(
        Outcome::too_large, found.field,
        too_many_values_reason(shape.field_words, static_cast<std::int64_t>(values.size())));
  }
  count = n;
  FieldResult r;
  r.field = found.field;
  return r;
}

FieldWriter::FieldWriter(int fd, std::string name)
    : fd_(fd),
      name_(std::move(name)),
      buffer_(std::make_unique_for_overwrite<std::int64_t[]>(kRecordBufferWords)) {
  if (is_regular(fd)) {
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos >= 0) end_ = pos;
  }
}

FieldWriter::~FieldWriter() = default;

FieldResult FieldWriter::write(std::span<std::int64_t, 8> label, std::span<double> values) {
  const std::int64_t field = fields_ + 1;
  const std::span<std::int64_t> ibuf(buffer_.get(), kRecordBufferWords);
  std::copy(label.begin(), label.end(), ibuf.begin());
  const std::span<std::int64_t> written_label = ibuf.first(kLabelWords);
  settle_density(written_label);

  RecordShape shape;
  const LabelFault fault = record_shape(written_label, shape);
  if (fault != LabelFault::none) {
    return failed(Outcome::bad_label, field, label_fault_reason(written_label, fault));
  }
  if (shape.field_words > kMaxValues) {
    return failed(Outcome::too_large, field, too_many_values_reason(shape.field_words, kMaxValues));
  }
  if (shape.field_words > static_cast<std::int64_t>(values.size())) {
    return failed(Outcome::bad_label, field,
                  "the label calls for " + std::to_string(shape.field_words) + " values where " +
                      std::to_string(values.size()) + " were given");
  }
  switch (pack_record(ibuf, kMaxValues, values)) {
    case CodecStatus::ok:
      break;
    case CodecStatus::too_large:
      return failed(Outcome::too_large, field, "the packed field would not fit the record buffer");
    case CodecStatus::bad_label:
    case CodecStatus::misfit:
      return failed(Outcome::bad_label, field,
                    "the label does not match the values handed to the packer");
  }
  std::copy(written_label.begin(), written_label.end(), label.begin());

  const std::int64_t data_words = std::max<std::int64_t>(shape.record_words - kLabelWords, 0);
  const std::span<std::int64_t> data =
      ibuf.subspan(kLabelWords, static_cast<std::size_t>(data_words));
  flip_label_words(written_label);
  if (is_text_kind(label[kKind])) flip_text_words(data);

  int err = write_frame(fd_, written_label);
  if (err == 0) err = write_frame(fd_, data);
  if (err != 0) {
    // No part of this field may stay: a regular file ends again after the
    // last whole field.
    int cut_err = 0;
    if (end_ >= 0 && (::ftruncate(fd_, static_cast<off_t>(end_)) != 0 ||
                      ::lseek(fd_, static_cast<off_t>(end_), SEEK_SET) < 0)) {
      cut_err = errno;
    }
    return failed(Outcome::write_failed, field,
                  write_failed_reason(name_, err, fields_, end_ >= 0, cut_err), err);
  }
  if (end_ >= 0) {
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    end_ = pos >= 0 ? pos : -1;
  }
  ++fields_;
  FieldResult r;
  r.field = field;
  return r;
}

}  // namespace topbin::fieldio
