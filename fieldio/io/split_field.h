// A field read in pieces straight from a regular file, so that two threads
// can each read and decode pieces of its values.
//
// The pieces are the run's PointSplit (point_split.h).
//
// Only the plainest fields are split, and nothing here stops on a fault: a
// field that is not framed exactly as its label requires, that the file cuts
// short, or that the system refuses to read is not split (the status says
// why), and read_field, reading it from the same place, finds and reports
// whatever is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "fieldio/format/layout.h"
#include "fieldio/format/point_split.h"
#include "fieldio/io/file_bytes.h"
#include "runtime/status.h"

namespace topbin::fieldio {

struct SplitField {
  int fd = -1;
  std::array<std::int64_t, kLabelWords> label{};  // memory form
  std::int64_t values = 0;                        // values of the field
  std::int64_t density = 0;                       // 1 to 4
  std::int64_t data_offset = 0;                   // file offset of the data record's first word
  std::int64_t end_offset = 0;  // file offset just past the field: the next label record
  // Density 2 to 4: the header words (the bounds) as stored, which every
  // piece decodes from its own copy.
  std::array<std::int64_t, kRangeHeaderWords> header{};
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
// values it must have) by position from its descriptor and decodes them
// into g[range] (decode, as every reader decodes): density 1 straight into
// g; density 2 to 4 through data[split.packed_slot(piece) ...] (data: the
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
