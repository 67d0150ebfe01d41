// Where a field lies in a field file and what its label says of it, decided
// in one place for every reader: the sequential reader (read_field), the
// index of the Python package and its reads by position.  A label record is
// turned into memory form, sized against the room of the reader and its
// data record framed exactly as read_field frames it, so that a file that
// the reader stops on is refused by the index at the same field with the
// same code and reason.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/label.h"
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

// The bytes of a file by position: a descriptor read with pread, or the
// bytes of a whole file held in memory.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  virtual std::int64_t size() const = 0;
  // Fills dest with the bytes from `offset`: ok; Code::end when the file
  // holds fewer; Code::read_failed with errno.
  virtual runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const = 0;
};

class DescriptorBytes final : public FileBytes {
 public:
  DescriptorBytes(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  std::int64_t size() const override { return size_; }
  runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const override;

 private:
  int fd_;
  std::int64_t size_;
};

class MemoryBytes final : public FileBytes {
 public:
  explicit MemoryBytes(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  runtime::Status read(std::int64_t offset, std::span<unsigned char> dest) const override;

 private:
  std::span<const unsigned char> bytes_;
};

// A field located in a file.
struct FieldPlace {
  std::array<std::int64_t, 8> label{};  // memory form; filled once the label record is read
  FieldSize size;                       // filled once the label is sized
  std::int64_t data_offset = -1;        // byte offset of the data record's first word
  std::int64_t data_bytes = -1;         // length of the data record, from its markers
  std::int64_t next = -1;               // byte offset where the next field starts
  // The data record holds exactly the words the label requires (a surplus
  // is legal and passed over, but a reader by position must know of it).
  bool exact = false;
};

// Locates field `field` (counted from 1) whose label record starts at byte
// `offset`, for a reader whose record buffer holds `room` data words and
// whose value array holds `capacity` values; `name` names the file in
// reasons.  Decides what read_field and decode_field decide, in their order,
// without reading a value:
// - Code::end when the file ends at `offset`;
// - Code::damaged for a stray tail, a label record shorter than 8 words or
//   cut, unequal markers, a label without its data record, a data record
//   shorter than its label requires or cut;
// - Code::bad_density, Code::bad_dimensions, Code::too_large (data record
//   longer than `room`) as size_field, before the data record is looked at;
// - Code::too_large for a field of more values than `capacity`;
// - Code::read_failed with errno.
// place.label is filled whenever the label record was whole.
runtime::Status locate_field(const FileBytes& file, std::int64_t offset, std::int64_t field,
                             std::int64_t room, std::int64_t capacity, std::string_view name,
                             FieldPlace& place);

// Decodes values [first, first + out.size()) of a field into `out`.
// `label` is its label (memory form); `data` its data record's words from
// the record's first word, text words in memory form as read_field leaves
// them; for a part of a range-packed field
// only the header words and the words that hold the part need be there.
// Density 1 values have negative zeros rewritten as 0 in `data`.  The whole
// field (first 0, out.size() at least the field's values) decodes exactly as
// the reader decodes it; a part may be any range of a field of density 0 or 1,
// and a range of a numeric field (not "SPEC", "FOUR", "LABL", "CHAR") of
// density 2 or more that starts on a packed word.  Code::misfit for a range
// outside the field, a part that is not decodable so, or `data` shorter than
// the words the range needs; bad_density and bad_dimensions for a label that
// cannot be sized.  Nothing is read or written outside the spans.
runtime::Status decode_range(std::span<const std::int64_t> label, std::span<std::int64_t> data,
                             std::int64_t first, std::span<double> out);

}  // namespace topbin::fieldio

namespace topbin::fieldio {

// Reads by position the data record of a field whose label (memory form) is
// `label` and whose first data word is at byte `data_offset`, and decodes the
// whole field into out[0 .. values).  A field of plain reals is read straight
// into `out`; any other goes through `buffer`, which must hold the data
// record's words.  ok; Code::damaged when the file ends inside the record;
// Code::read_failed with errno; bad_density, bad_dimensions as size_field;
// Code::too_large when the data record is longer than `buffer` or the field
// has more values than `out`.  number() is 0: the caller knows the field.
runtime::Status read_field_at(const FileBytes& file, std::span<const std::int64_t> label,
                              std::int64_t data_offset, std::span<std::int64_t> buffer,
                              std::span<double> out);

}  // namespace topbin::fieldio
