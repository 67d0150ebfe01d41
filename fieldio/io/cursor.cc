#include "fieldio/io/cursor.h"

#include "runtime/descriptor_io.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

void Cursor::moved_past(const FieldFrame& frame) {
  offset_ = frame.next;
  ++fields_;
  last_ = frame;
}

Status PositionedCursor::fetch(std::int64_t offset, std::span<unsigned char> dest) {
  const Status status = source_.read(offset, dest);
  if (status.ok()) return {};
  return field_read_failure(source_, status, fields(), name());
}

Status PositionedCursor::settle() {
  // Only a source that cannot reach a trailing marker without consuming the
  // record leaves one unseen; such a source is read by position here all
  // the same.
  if (last().next != offset() || last().trailer_seen) return {};
  const Status status = frame_trailer(source_, fields(), name(), last());
  if (status.ok()) trailer_checked();
  return status;
}

StreamCursor::StreamCursor(runtime::DescriptorReader& reader, std::string_view name,
                           std::int64_t fields)
    : Cursor(name, 0, fields), reader_(reader), ahead_(reader) {}

std::int64_t StreamCursor::Ahead::size() const {
  const std::int64_t size = ahead_->size();
  return size == kUnknownSize ? size : consumed_ + size;
}

Status StreamCursor::Ahead::read(std::int64_t offset, std::span<unsigned char> dest) const {
  if (offset < consumed_) return Status(Code::too_large);
  return ahead_->read(offset - consumed_, dest);
}

void StreamCursor::Ahead::moved(std::int64_t consumed) {
  consumed_ = consumed;
  ahead_.emplace(reader_);
}

Status StreamCursor::consume_to(std::int64_t offset) {
  if (offset <= consumed_) return {};
  const Status status = reader_.skip(static_cast<std::uint64_t>(offset - consumed_));
  consumed_ = offset;
  ahead_.moved(consumed_);
  return status;
}

Status StreamCursor::fetch(std::int64_t offset, std::span<unsigned char> dest) {
  Status status = consume_to(offset);
  if (status.ok()) {
    status = reader_.take(dest.data(), dest.size());
    consumed_ += static_cast<std::int64_t>(dest.size());
    ahead_.moved(consumed_);
  }
  if (status.ok()) return {};
  return field_read_failure(ahead_, status, fields(), name());
}

Status StreamCursor::settle() {
  if (consumed_ >= offset()) return {};
  Status status;
  if (!last().trailer_seen) {
    // The trailing marker lay beyond the read-ahead when the field was
    // framed: it is checked now, on the way past the record.
    // A source that ends or fails on the way to it is damage at this field,
    // never a clean end: the record was framed as longer than what is left.
    status = consume_to(offset() - kMarkerBytes);
    if (!status.ok()) return field_read_failure(ahead_, status, fields(), name());
    status = frame_trailer(ahead_, fields(), name(), last());
    if (!status.ok()) return status;
  }
  status = consume_to(offset());
  if (status.ok()) return {};
  return field_read_failure(ahead_, status, fields(), name());
}

Status next_field(Cursor& cursor, FieldFrame& frame) {
  Status status = cursor.settle();
  if (!status.ok()) return status;
  status = frame_field(cursor.source(), cursor.offset(), cursor.fields() + 1, cursor.name(), frame);
  if (!status.ok()) return status;
  cursor.moved_past(frame);
  return {};
}

Status next_label(Cursor& cursor, FieldFrame& frame) {
  const Status status = cursor.settle();
  if (!status.ok()) return status;
  return frame_label_record(cursor.source(), cursor.offset(), cursor.fields() + 1, cursor.name(),
                            frame);
}

Status take_field(Cursor& cursor, FieldFrame& frame) {
  const Status status =
      frame_data_record(cursor.source(), cursor.fields() + 1, cursor.name(), frame);
  if (!status.ok()) return status;
  cursor.moved_past(frame);
  return {};
}

Status pass_field(Cursor& cursor, FieldFrame& frame) {
  const Status status =
      frame_unsized_data_record(cursor.source(), cursor.fields() + 1, cursor.name(), frame);
  if (!status.ok()) return status;
  cursor.moved_past(frame);
  return {};
}

}  // namespace topbin::fieldio
