// Reading and writing whole fields of a field file on a file descriptor, for
// the fuzz targets and the Python module: the field path of field_io.h with
// its own record buffer.  Nothing here prints, exits or throws; every
// failure names its field in number() (see field_io.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fieldio/format/layout.h"
#include "fieldio/io/field_io.h"
#include "runtime/run_array.h"
#include "runtime/status.h"

namespace topbin::runtime {
class DescriptorReader;
}

namespace topbin::fieldio {

// A field that FieldReader::next read.
struct FieldValues {
  std::int64_t field = 0;  // counted from 1
  std::int64_t count = 0;  // values stored
};

// Reads the fields of one file in order, from a descriptor that it does not
// own (a regular file, a pipe, a FIFO, standard input).  Holds one record
// buffer of a label and capacity() words, allocated once.
class FieldReader {
 public:
  // `name` is the file's name for the reasons.
  FieldReader(int fd, std::string name);
  ~FieldReader();
  FieldReader(const FieldReader&) = delete;
  FieldReader& operator=(const FieldReader&) = delete;

  // Reads the next field: its label, in memory form, into `label` and its
  // values into values[0 .. count).  A "LABL" or "CHAR" record gives its text
  // words in memory form (8 characters each, in order) as the bit patterns
  // of the values.  Values within the missing band are left as stored.
  // Failures as read_field; a field of more values than values.size() is
  // Code::too_large, a record buffer that cannot be had
  // Code::out_of_memory with errno.  Nothing is written past the spans.
  runtime::Result<FieldValues> next(std::span<std::int64_t, 8> label, std::span<double> values);

  // The values a field may hold, as the programs size their arrays: the
  // larger of kMaxValues and the first field's values (see
  // first_field_room).  Looked at before the first read, without consuming
  // anything; fixed from then on.  A caller that hands next() this many
  // values never gets Code::too_large for a field of the first one's size.
  std::int64_t capacity();

 private:
  std::unique_ptr<runtime::DescriptorReader> reader_;
  runtime::RunArray<std::int64_t> buffer_;
  std::int64_t room_ = 0;  // 0 until sized
  std::string name_;
  std::int64_t records_ = 0;  // records consumed: two per field
};

// The most values FieldWriter writes in one field: a data record at density
// 1 of at most the 2^32 - 1 bytes a length marker states, less the packer's
// header words.
inline constexpr std::int64_t kMaxFieldWords =
    kMaxPayloadBytes / kWordBytes - kMostRangeHeaderWords;

// Writes fields, one after the other, to a descriptor that it does not own.
class FieldWriter {
 public:
  FieldWriter(int fd, std::string name);
  ~FieldWriter();
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  // Packs `values` at the label's density, exactly as the programs do, and
  // writes the label record and the data record.  `label` (memory form)
  // becomes the label written: a density above 4 is written as 4, a "CHAR"
  // record of density 2 or more at density 1.  Range-packed `values` are
  // replaced by the values a reader of the record gets.  The label's value
  // count (dim1 x dim2, doubled for "SPEC" and "FOUR", 10 for "LABL") is
  // Code::too_large past what a data record can hold (2^32 - 1 bytes at
  // density 1) and Code::misfit when `values` holds fewer; a
  // label that cannot be sized is Code::bad_density or Code::bad_dimensions;
  // values that range packing cannot hold (densities 2 to 4) are
  // Code::unpackable, and nothing of the field is written; memory for the
  // field that cannot be had is Code::out_of_memory with errno.
  // Values past the count are not written.  A failed write on a regular file
  // cuts it back to the end of the last whole field (see write_field).
  runtime::Status write(std::span<std::int64_t, 8> label, std::span<double> values);

 private:
  int fd_;
  std::string name_;
  // Label and data words of the largest field written yet: grown only for a
  // field larger than any before, so a series of one grid allocates once.
  runtime::RunArray<std::int64_t> buffer_;
  FieldMark mark_;
};

}  // namespace topbin::fieldio
