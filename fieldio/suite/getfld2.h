// Reading a field into an array of reals.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace topbin::fieldio {

// The search of recget_field (recget.h) for kind, nstep, name and level,
// with ok true when a field was read; its values are then unpacked into g
// (nwds values; "SPEC" and "FOUR" count two per point).  When ok is false at the end of the file g
// is untouched; after damage it may hold part of the field.  A field with more values than g.size()
// prints the label and g.size() on unit 6 and ends the run with xit("GETFLD2", -1) before anything
// is stored in g.  A field of plain reals (density 1, not text) that fits in g is read straight
// into g: its data words are then not stored behind the label in ibuf.
void getfld2(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep,
             std::int64_t name, std::int64_t level, std::span<std::int64_t> ibuf,
             std::int64_t maxpk, bool& ok);

// The same, returning what the search met in place of ok: ok when a field
// was read, else Code::end or Code::damaged with the field and the reason
// (for stop_if_damaged).
[[nodiscard]] runtime::Status getfld2(std::int64_t nf, std::span<double> g, std::int64_t kind,
                                      std::int64_t nstep, std::int64_t name, std::int64_t level,
                                      std::span<std::int64_t> ibuf, std::int64_t maxpk);

}  // namespace topbin::fieldio
