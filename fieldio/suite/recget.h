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

#include "fieldio/io/field_io.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// Searches stream |nfl| (rewound first when nfl < 0) from its position for the
// first label that matches `request`, and reads that field as read_field does
// into ibuf, or straight into g for a field of plain reals that fits there
// (see read_field).  Returns the field read, or Code::end or Code::damaged
// when there was none.  A chosen label that cannot be
// sized ends the run as lblchk does.  A data record longer than the room,
// min(maxpk, ibuf.size() - 8), prints the label and the room on unit 6 and
// ends the run with xit("RECGET", -1).  A read error stops the run as the
// stream layer does.  ibuf must hold at least 8 words.
runtime::Result<FieldRead> recget_field(std::int64_t nfl, const Request& request,
                                        std::span<std::int64_t> ibuf, std::int64_t maxpk,
                                        std::span<double> g);

// Called with what a read that found no field on stream |nf| returned.
// Returns on a clean end of the file (and on ok).  On damage it prints a
// line naming the file and the field on the printed output, and ends the
// run with xit(routine, -4) and the verdict's reason, which at the first
// field of a file that seems to be compressed with gzip or written
// big-endian says so (field_damaged).
void stop_if_damaged(const runtime::Status& verdict, std::int64_t nf, std::string_view routine);

}  // namespace topbin::fieldio
