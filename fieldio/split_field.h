// A field read in two parts straight from a regular file, so that two
// threads can each read and decode a part of its values: the lower part holds
// values [0, cut), the upper part values [cut, values), and at density 2 or
// more the cut falls between packed words, so that no word is shared.
//
// Only the plainest fields are split, and nothing here reports a fault: a
// field that is not framed exactly as its label requires, that the file cuts
// short, or that the system refuses to read is not split, and read_field,
// reading it from the same place, finds and reports whatever is wrong.
#pragma once

#include <cstdint>
#include <span>

namespace topbin::fieldio {

// Fields with fewer values are not worth two threads.
inline constexpr std::int64_t kSplitMinValues = 4096;

struct SplitField {
  int fd = -1;
  std::int64_t values = 0;       // values of the field
  std::int64_t density = 0;      // 1 to 4
  std::int64_t cut = 0;          // first value of the upper part
  std::int64_t data_offset = 0;  // file offset of the data record's first word
  std::int64_t end_offset = 0;   // file offset just past the field: the next label record
  // Density 2 to 4: the bounds of the header words, decoded.
  double xmin = 0.0;
  double xmax = 0.0;
};

// Looks at the field that starts at `offset` of the regular file `fd`: its
// label record, the leading marker and header words of its data record and
// the data record's trailing marker, never its values.  It is split when
// - the label record is 8 words between equal markers;
// - its kind is numeric (not "SPEC", "FOUR", "LABL" or "CHAR");
// - its density is 1 to 4 in magnitude;
// - it has exactly `values` values, at least kSplitMinValues;
// - its data record is exactly as long as the label requires, at most
//   `room` words, and ends in the file with a trailing marker equal to its
//   leading one.
// Then the label goes to label[0..7] in memory form, as read_field stores
// it, `split` is filled and the result is true.  Otherwise (a failed read
// included) false, and neither is changed.
bool plan_split_field(int fd, std::int64_t offset, std::int64_t values, std::int64_t room,
                      std::span<std::int64_t> label, SplitField& split);

// Reads part `part` (0 the lower, 1 the upper) of a planned field and decodes it into g, as
// read_field and decode_field give them: density 1 straight into g, negative
// zeros as 0.0; density 2 to 4 through `data` (the data words behind the
// label in the record buffer, which receive the part's packed words).
// False when the system refused a read or the file no longer holds the
// field; g and data may then hold part of it.  g and data hold the whole
// field's values and words; two threads may read the two parts at once.
bool read_split_part(const SplitField& split, int part, std::span<std::int64_t> data,
                     std::span<double> g);

// The values of part `part`: [first, first + count).
struct SplitRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};
SplitRange split_range(const SplitField& split, int part);

}  // namespace topbin::fieldio
