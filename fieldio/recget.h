// Searching a field file for a field and reading it, on the units of the
// stream layer: the suite's routines over read_field (field_io.h), which
// print the system's lines and stop the run where read_field reports.
//
// A field is a label record of 8 words followed by a data record whose length
// follows from the label.  Streams are numbered units of the stream layer,
// bound by the caller beforehand.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/field_io.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// Searches stream |nfl| (rewound first when nfl < 0) from its position for the
// first label that matches `request`, and reads that field as read_field does
// into ibuf, or straight into g for a field of plain reals that fits there
// (see read_field).  Returns the field read, or Code::end or Code::damaged
// when there was none (kept for last_read).  A chosen label that cannot be
// sized ends the run as lblchk does.  A data record longer than the room,
// min(maxpk, ibuf.size() - 8), prints the label and the room on unit 6 and
// ends the run with xit("RECGET", -1).  A read error stops the run as the
// stream layer does.  ibuf must hold at least 8 words.
runtime::Result<FieldRead> recget_field(std::int64_t nfl, const Request& request,
                                        std::span<std::int64_t> ibuf, std::int64_t maxpk,
                                        std::span<double> g);

// What the last recget (or getfld2) on a stream met.
struct ReadReport {
  // ok: a field was read; end: the file ended exactly where a label would
  // start; damaged: anything else.
  runtime::Code code;
  // The field concerned, counted from 1 since the stream was opened or
  // rewound: the field read, the field where damage starts, or the field
  // that would have followed the end.
  std::int64_t field;
};

// The report of the last recget on stream |nf|; {ok, 0} before any.
ReadReport last_read(std::int64_t nf);

// Called after a read that found no field on stream |nf|.  Returns on a clean
// end of the file.  On damage it prints a line naming the file and the field
// on the printed output and on standard error, and ends the run with
// xit(routine, -4).  Damage at the first field of a file that seems to be
// compressed with gzip or written big-endian (look_of_file) adds that to the
// line on standard error.
void stop_if_damaged(std::int64_t nf, std::string_view routine);

}  // namespace topbin::fieldio
