// The one path by which fields are read from and written to a field file:
// the search for a field, the framing of its label record and data record,
// the text words turned between memory and file form, the decoding of its
// values, and on writing the mark of the last whole field and the cut back
// to it.  Everything returns a Status or a Result and nothing prints or
// stops: FieldReader and FieldWriter hand the outcomes to their callers, and
// the suite's routines (recget, getfld2, recput) turn them into their lines
// and stops.
//
// Every failure names the field concerned in number(), counted from 1, and
// carries the reason in the programs' words; a clean end names the field
// that would have followed and has no reason.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/format/label.h"
#include "runtime/status.h"

namespace topbin::runtime {
class DescriptorReader;
}

namespace topbin::fieldio {

// A selector that matches every kind, step, name or level.
inline constexpr std::int64_t kAny = -1;

// Which field read_field takes.  kind, nstep and level match anything when
// kAny, else equal words; name matches anything when kAny or "  -1", and when
// 0 or "NEXT" the label is taken at once whatever its step and level.
struct Request {
  std::int64_t kind = kAny;
  std::int64_t nstep = kAny;
  std::int64_t name = kAny;
  std::int64_t level = kAny;
};

// A field that read_field read.
struct FieldRead {
  std::int64_t field = 0;  // counted from 1
  RecordShape shape;       // what its label says of it
  bool direct = false;     // its values went straight into the caller's array
};

// Searches `reader` from its position for the first label that matches
// `request`, and reads that field: the label in memory form into ibuf[0..7]
// (level folded to negative when stored above 2^31 - 1) and its D data words
// into ibuf[8 .. 7+D], text words of "LABL" and "CHAR" records in memory
// form.  A field of plain reals (density 1, not text) whose values fit in g
// is read straight into g instead, negative zeros as 0.0, and ibuf[8 ..] is
// left as it was.  `records` counts the records consumed (label and data
// records alike) and numbers the fields; `name` names the file in reasons.
// ibuf holds at least 8 words.
//
// Each field is framed by frame_field over the reader's read-ahead before
// it is consumed.  Failures: Code::end where a label would start;
// Code::damaged for a cut, a short record, unequal markers, a stray tail or
// a label without its data record, whatever size the label claims (at field
// 1 with what the file seems to be, when its first bytes tell);
// Code::read_failed with errno; Code::bad_density or Code::bad_dimensions
// for a chosen label that cannot be sized, and Code::too_large for a chosen
// data record that frames and is longer than the room, min(maxpk,
// ibuf.size() - 8): in these three the label is in ibuf[0..7] and no word
// of the data record was stored.
runtime::Result<FieldRead> read_field(runtime::DescriptorReader& reader, std::int64_t& records,
                                      const Request& request, std::span<std::int64_t> ibuf,
                                      std::int64_t maxpk, std::span<double> g,
                                      std::string_view name);

// Decodes the values of a field that read_field read into ibuf (unless they
// went straight into g) into g.  Code::too_large when the field has more
// values than g holds (nothing stored); Code::misfit when its record would be
// read past ibuf.
runtime::Status decode_field(const FieldRead& read, std::span<std::int64_t> ibuf,
                             std::span<double> g);

// The room (first_field_room) that the field whose label record starts at
// the reader's position needs, framed in the reader's read-ahead and not
// consumed, so that the reader still stands at the label (a pipe as well as
// a file).
std::int64_t first_field_room(runtime::DescriptorReader& reader);

// Where a field file ends after its last whole field.
struct FieldMark {
  std::int64_t offset = -1;  // byte offset; -1 when the file cannot be cut (not regular)
  std::int64_t fields = 0;   // whole fields before it
};

// Writes field mark.fields + 1 at the current offset of `fd`: the label
// record of `label` (8 words, memory form) and the data record `data`, the
// four-character words of the label and the text words of a "LABL" or "CHAR"
// record in file form.  label and data hold on return what they held on
// entry.  Returns ok and moves `mark` past the field.  When the system
// refuses a write, a regular file is cut back to `mark`, so that it holds
// whole fields only, and the status is Code::label_write_failed or
// Code::write_failed (the label record or the data record) with errno and a
// reason that names the file and what it holds now.
runtime::Status write_field(int fd, FieldMark& mark, std::span<std::int64_t> label,
                            std::span<std::int64_t> data, std::string_view name);

// The failure of a write that could not start (`err`, an errno value) as
// write_field reports it for the field's label record: the file is cut back
// to `mark` first.
runtime::Status field_write_refused(int fd, const FieldMark& mark, int err, std::string_view name);

}  // namespace topbin::fieldio
