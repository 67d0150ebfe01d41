// Reading and writing whole fields of a field file on a file descriptor,
// with outcomes instead of stops: the core under the suite's routines
// (getfld2, putfld2), the fuzz targets and the Python module.  Nothing here
// prints, exits or throws.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace topbin::runtime {
class DescriptorReader;
}

namespace topbin::fieldio {

enum class Outcome {
  ok,            // a field was read or written
  end,           // the file ended exactly after a whole field: a clean end
  damaged,       // framing or lengths that do not add up; `field` is where it starts
  too_large,     // a field with more values, or a record with more words, than the room
  bad_label,     // a density outside -32..32, or dimensions too large to compute with
  read_failed,   // the system refused a read; `error` holds errno
  write_failed,  // the system refused a write; `error` holds errno
};

struct FieldResult {
  Outcome outcome = Outcome::ok;
  std::int64_t field = 0;  // counted from 1: the field read or written, or where it failed
  int error = 0;           // errno of read_failed and write_failed
  std::string reason;      // the reason in the programs' words; empty for ok and end
  bool ok() const { return outcome == Outcome::ok; }
};

// Reads the fields of one file in order, from a descriptor that it does not
// own (a regular file, a pipe, a FIFO, standard input).  Holds one record
// buffer of a label and 65341 words, allocated once.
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
  // of the values.  Values within the missing band are left as stored.  A
  // field of more values than values.size() is too_large; nothing is written
  // past the spans.
  FieldResult next(std::span<std::int64_t, 8> label, std::span<double> values, std::int64_t& count);

 private:
  std::unique_ptr<runtime::DescriptorReader> reader_;
  std::unique_ptr<std::int64_t[]> buffer_;
  std::string name_;
  std::int64_t records_ = 0;  // records consumed: two per field
};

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
  // too_large past 65341 and bad_label when `values` holds fewer; values past
  // the count are not written.  A failed write on a regular file cuts it back
  // to the end of the last whole field.
  FieldResult write(std::span<std::int64_t, 8> label, std::span<double> values);

 private:
  int fd_;
  std::string name_;
  std::unique_ptr<std::int64_t[]> buffer_;
  std::int64_t fields_ = 0;
  std::int64_t end_ = -1;  // end of the last whole field on a regular file, or -1
};

}  // namespace topbin::fieldio
