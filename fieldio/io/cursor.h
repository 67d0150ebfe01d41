// A field file read field after field: a byte source with a position, the
// fields passed so far and the file's name for reasons.  Every reader walks
// its file through a cursor: next_field frames the field at the cursor
// (frame_field, the one framer) and moves the cursor past it; the reader
// then fetches whatever it wants of that field's data record through the
// cursor.  Nothing here decides or words damage: that is the framer's
// (field_frame.h).
//
// Two kinds of cursor provide it:
// - PositionedCursor, over any source read by position (a descriptor read
//   with pread, a whole file in memory, a remote object): moving is
//   setting an offset, and fetching is a read at an offset;
// - StreamCursor, over a sequential reader (a pipe as well as a file): it
//   frames in the reader's read-ahead without consuming it, and consumes
//   only when a fetch or the next field needs it, so that a field passed
//   over on a pipe costs the read-ahead alone and a data record is copied
//   once, from the read-ahead or the descriptor into the caller's array.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fieldio/format/byte_source.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/io/file_bytes.h"
#include "runtime/status.h"

namespace topbin::runtime {
class DescriptorReader;
}

namespace topbin::fieldio {

class Cursor {
 public:
  virtual ~Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // The bytes the cursor frames from, offsets counted as offset() counts.
  virtual const ByteSource& source() const = 0;

  // Where the next field's label record starts.
  std::int64_t offset() const { return offset_; }
  // Fields passed so far: the next field is fields() + 1.
  std::int64_t fields() const { return fields_; }
  // The file's name, for reasons.
  std::string_view name() const { return name_; }

  // Fills `dest` with the bytes at `offset` of the data record of the field
  // passed last (within frame.data_offset .. frame.data_offset +
  // frame.data_bytes).  A StreamCursor takes its fetches of one field in
  // increasing order.  ok; Code::damaged or Code::read_failed, worded by the
  // framer, when the source gives fewer bytes than it framed (a file that
  // changed under the reader) or refuses.
  [[nodiscard]] virtual runtime::Status fetch(std::int64_t offset,
                                              std::span<unsigned char> dest) = 0;

  // Completes the move past the field passed last: a StreamCursor consumes
  // the rest of its data record and checks a trailing marker the read-ahead
  // could not reach (Code::damaged when it differs).  ok when there is
  // nothing to complete.  next_field and its halves settle first; a reader
  // settles after its last fetch, so that a sequential reader stands at the
  // next field when the read returns.
  [[nodiscard]] virtual runtime::Status settle() = 0;

  // Records that the cursor moved past `frame`, framed at offset(): no
  // bytes are read.  For next_field and its halves.
  void moved_past(const FieldFrame& frame);

 protected:
  Cursor(std::string_view name, std::int64_t offset, std::int64_t fields)
      : name_(name), offset_(offset), fields_(fields) {}

  // The frame passed last, for a settle that checks its trailing marker;
  // a cursor that passed none holds a frame whose next is -1.
  const FieldFrame& last() const { return last_; }
  // The trailing marker of the frame passed last was checked.
  void trailer_checked() { last_.trailer_seen = true; }

 private:
  std::string_view name_;
  std::int64_t offset_;
  std::int64_t fields_;
  FieldFrame last_;
};

// A cursor over a source read by position, starting at `offset` after
// `fields` fields.  The source and the name must outlive the cursor.
class PositionedCursor final : public Cursor {
 public:
  explicit PositionedCursor(const ByteSource& source, std::string_view name = {},
                            std::int64_t offset = 0, std::int64_t fields = 0)
      : Cursor(name, offset, fields), source_(source) {}

  const ByteSource& source() const override { return source_; }
  [[nodiscard]] runtime::Status fetch(std::int64_t offset, std::span<unsigned char> dest) override;
  [[nodiscard]] runtime::Status settle() override;

 private:
  const ByteSource& source_;
};

// A cursor over a sequential reader, from its position after `fields`
// fields; offsets count from that position.  The reader must not be used
// by anyone else while the cursor is, and stands, once the cursor settled,
// at the cursor's offset().  The reader and the name must outlive it.
class StreamCursor final : public Cursor {
 public:
  StreamCursor(runtime::DescriptorReader& reader, std::string_view name, std::int64_t fields);

  const ByteSource& source() const override { return ahead_; }
  [[nodiscard]] runtime::Status fetch(std::int64_t offset, std::span<unsigned char> dest) override;
  [[nodiscard]] runtime::Status settle() override;

 private:
  // The reader's read-ahead in the cursor's offsets: offset `consumed_` is
  // the reader's next byte; bytes before it are gone (too_large).
  class Ahead final : public ByteSource {
   public:
    explicit Ahead(runtime::DescriptorReader& reader) : reader_(reader) { moved(0); }
    std::int64_t size() const override;
    runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const override;
    // The reader consumed up to `consumed`: a read-ahead placed before
    // would count from the old position.
    void moved(std::int64_t consumed);

   private:
    runtime::DescriptorReader& reader_;
    std::optional<ReadAheadBytes> ahead_;
    std::int64_t consumed_ = 0;
  };

  // Consumes the bytes up to `offset`.
  [[nodiscard]] runtime::Status consume_to(std::int64_t offset);

  runtime::DescriptorReader& reader_;
  std::int64_t consumed_ = 0;
  Ahead ahead_;
};

// Frames the next field at the cursor (frame_field) and moves the cursor
// past it.  Outcomes as frame_field's, at field cursor.fields() + 1; the
// cursor moves only on ok.
[[nodiscard]] runtime::Status next_field(Cursor& cursor, FieldFrame& frame);

// The same in two halves, for a reader that decides on the label whether it
// wants the field (a label that is not wanted is never sized):
// next_label frames the label record at the cursor (frame_label_record)
// without moving; then take_field frames the data record against the label
// (frame_data_record) and moves past the field, or pass_field frames the
// data record as a whole record of any length and moves past it.
[[nodiscard]] runtime::Status next_label(Cursor& cursor, FieldFrame& frame);
[[nodiscard]] runtime::Status take_field(Cursor& cursor, FieldFrame& frame);
[[nodiscard]] runtime::Status pass_field(Cursor& cursor, FieldFrame& frame);

}  // namespace topbin::fieldio
