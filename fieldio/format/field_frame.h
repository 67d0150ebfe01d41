// The one decision on how a field lies in a field file and what its label
// calls for: the label record (of any legal length), the label's size, the
// data record's markers against the words the label requires, and the end
// of the file when the source knows it.  Every reader asks it, over the
// byte source it has (byte_source.h): the sequential reader and the sizing
// of the programs' arrays over a reader's read-ahead, the index of the
// Python package over positioned reads, the split planner over a
// descriptor, a remote reader over its object.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/format/byte_source.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// What the label of a field calls for, once it is in memory form.
struct FieldSize {
  RecordShape shape;
  std::int64_t data_words = 0;  // words the data record must hold, never negative
};

// Sizes the field of `label` (8 words, memory form) for a reader whose
// record buffer holds `room` data words: ok; Code::bad_density or
// Code::bad_dimensions for a label that cannot be sized, Code::too_large for
// a data record longer than the room, each with its reason and `field` as
// number().
runtime::Status size_field(std::span<const std::int64_t> label, std::int64_t room,
                           std::int64_t field, FieldSize& size);

// How a field lies in its source, offsets counted as the source counts.
struct FieldFrame {
  std::array<std::int64_t, kLabelWords> label{};  // memory form
  std::int64_t label_bytes = 0;                   // payload of the label record, 64 or more
  std::int64_t data_record = -1;                  // where the data record's leading marker is
  FieldSize size;                                 // what the label calls for
  std::int64_t data_offset = -1;                  // the data record's first payload byte
  std::int64_t data_bytes = -1;                   // its payload, as its leading marker states
  std::int64_t next = -1;                         // where the next field's label record starts
  // The data record's trailing marker was read and equals its leading one.
  // False only when a source cannot reach it without consuming the record
  // (a pipe's read-ahead): whoever reads the record then checks it.
  bool trailer_seen = false;

  // The data record holds exactly the words the label requires; a surplus
  // is legal and passed over.
  bool exact() const { return data_bytes == size.data_words * kWordBytes; }
};

// The bytes a field whose label calls for `size` takes in a file when its
// data record holds exactly the words the label requires: the label record
// of 8 words and the data record, each between its two markers.
std::int64_t framed_field_bytes(const FieldSize& size);

// Frames field `field` (counted from 1) whose label record starts at
// `offset` of `source`; `name` names the file in reasons.  ok and `frame`
// filled, or:
// - Code::end when the source ends exactly at `offset`: a clean end;
// - Code::damaged with the reason that names the file and the field, for a
//   stray tail of fewer than 4 bytes, a label record shorter than 8 words,
//   cut by the end or between unequal markers, a label without its data
//   record, and a data record shorter than its label requires, cut by the
//   end or between unequal markers, whatever size the label claims.  At
//   field 1 the reason says what the file seems to be when its first bytes
//   tell (field_damaged);
// - Code::bad_density or Code::bad_dimensions for a label that cannot be
//   sized, decided before the data record is looked at;
// - Code::read_failed with errno and a reason naming the file.
// frame.label is filled whenever the label record was whole.  No room is
// compared here: a field that frames is the caller's to fit or refuse.
[[nodiscard]] runtime::Status frame_field(const ByteSource& source, std::int64_t offset,
                                          std::int64_t field, std::string_view name,
                                          FieldFrame& frame);

// The two halves of frame_field, for a reader that decides between them
// whether it wants the field (a label that is not wanted is never sized).
// frame_label_record frames the label record at `offset` and fills
// frame.label, label_bytes and data_record: ok, end, damaged, read_failed.
// frame_data_record then sizes frame.label and frames the data record at
// frame.data_record, filling frame.size, data_offset, data_bytes, next and
// trailer_seen: ok, damaged, bad_density, bad_dimensions, read_failed.
[[nodiscard]] runtime::Status frame_label_record(const ByteSource& source, std::int64_t offset,
                                                 std::int64_t field, std::string_view name,
                                                 FieldFrame& frame);
[[nodiscard]] runtime::Status frame_data_record(const ByteSource& source, std::int64_t field,
                                                std::string_view name, FieldFrame& frame);

// frame_data_record for a field that is not wanted: frames the data record
// at frame.data_record as a whole record of any length, without sizing the
// label, filling data_offset, data_bytes, next and trailer_seen: ok,
// damaged, read_failed.
[[nodiscard]] runtime::Status frame_unsized_data_record(const ByteSource& source,
                                                        std::int64_t field, std::string_view name,
                                                        FieldFrame& frame);

// Checks the trailing marker of a data record that `frame` left unseen
// (trailer_seen false), once `source` reaches it: ok when it equals the
// leading one, Code::damaged otherwise or when the source ends first,
// Code::read_failed as frame_field.
[[nodiscard]] runtime::Status frame_trailer(const ByteSource& source, std::int64_t field,
                                            std::string_view name, const FieldFrame& frame);

// What a read of framed bytes that fell short at field `field` means, as
// frame_field reports it: Code::read_failed with errno and a reason naming
// the file when the source refused; damage (field_damaged) otherwise.
runtime::Status field_read_failure(const ByteSource& source, const runtime::Status& status,
                                   std::int64_t field, std::string_view name);

// Damage at field `field` of the file `name`, as frame_field reports it: at
// field 1 the reason goes on to say what the file seems to be when the
// first bytes of `source` (read from its offset 0, the start of the file)
// tell it (file_look.h).
runtime::Status field_damaged(const ByteSource& source, std::int64_t field, std::string_view name);

}  // namespace topbin::fieldio
