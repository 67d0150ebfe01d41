// A field read in pieces straight from a regular file, so that two threads
// can each read and decode pieces of its values.
//
// The pieces are one split of the points for the whole run (PointSplit),
// whatever the density of each field: every piece starts on a multiple of
// kPieceAlign values, which falls between packed words at every density
// that is split, so no packed word is shared by two pieces, and a piece's
// packed words go to a place in the record buffer that is the piece's own
// for the whole run.  Two pieces of two different fields therefore never
// touch the same word of the value arrays or of the record buffer.
//
// Only the plainest fields are split, and nothing here stops on a fault: a
// field that is not framed exactly as its label requires, that the file cuts
// short, or that the system refuses to read is not split (the status says
// why), and read_field, reading it from the same place, finds and reports
// whatever is wrong.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/byte_source.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// Fields with fewer values are not worth two threads.
inline constexpr std::int64_t kSplitMinValues = 4096;

// Pieces start on multiples of this many values: a whole number of packed
// words at densities 2 to 4 (2, 2 and 4 values a word) and of 64-byte cache
// lines of the value arrays.
inline constexpr std::int64_t kPieceAlign = 8;

// The values of a piece: [first, first + count).
struct PointRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// The run's split of the `values` points of every field into pieces of
// about `piece_values` (rounded up to kPieceAlign), the last one shorter.
class PointSplit {
 public:
  PointSplit() = default;
  PointSplit(std::int64_t values, std::int64_t piece_values);

  std::int64_t values() const { return values_; }
  std::int64_t pieces() const { return pieces_; }
  PointRange range(std::int64_t piece) const;
  // The data words (counted from the first word behind the label) where
  // piece `piece` of a packed field is read: after the two header words, at
  // the place of its first value at density 2, the densest layout split,
  // so that the pieces' places never overlap at any density.
  std::int64_t packed_slot(std::int64_t piece) const;
  // Data words the places of all pieces need.
  std::int64_t data_words_needed() const;

 private:
  std::int64_t values_ = 0;
  std::int64_t piece_values_ = kPieceAlign;
  std::int64_t pieces_ = 0;
};

struct SplitField {
  int fd = -1;
  std::int64_t values = 0;       // values of the field
  std::int64_t density = 0;      // 1 to 4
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
// it, `split` is filled and the result is ok.  Otherwise neither is changed
// and the result says why: what framing the field met (end, damaged,
// read_failed), or misfit with a short reason for a field that frames but is
// left to the one-thread reader.  The reasons of misfit need no allocation.
[[nodiscard]] runtime::Status plan_split_field(int fd, std::int64_t offset, std::int64_t values,
                                               std::int64_t room, std::span<std::int64_t> label,
                                               SplitField& split);
// The same with the bytes of `fd` taken through `window`, which the caller
// keeps over consecutive fields: the look at one field's trailing marker
// then holds the next field's label record too, so that planning a run of
// fields costs about one read each.
[[nodiscard]] runtime::Status plan_split_field(const WindowedBytes& window, int fd,
                                               std::int64_t offset, std::int64_t values,
                                               std::int64_t room, std::span<std::int64_t> label,
                                               SplitField& split);

// Reads the values `range` of a planned field (a piece of `split`, whose
// values it must have) and decodes them into g[range], as read_field and
// decode_field give them: density 1 straight into g, negative zeros as 0.0;
// density 2 to 4 through data[split.packed_slot(piece) ...] (data: the
// words behind the label in the record buffer, at least
// split.data_words_needed() of them).  g holds the field's values.
// read_failed with errno when the system refused a read, changed when the
// file no longer holds the field, misfit when `split`, g or data do not fit
// the field; g and data may then hold part of it.  Two threads may read two
// pieces of one split at once, of the same field or of two fields.
[[nodiscard]] runtime::Status read_split_piece(const SplitField& field, const PointSplit& split,
                                               std::int64_t piece, std::span<std::int64_t> data,
                                               std::span<double> g);

}  // namespace topbin::fieldio
