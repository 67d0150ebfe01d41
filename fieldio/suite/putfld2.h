// Writing a field from an array of reals.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/io/split_field.h"
#include "fieldio/suite/field_put.h"
#include "fieldio/suite/recpk2.h"
#include "runtime/fork_join.h"

namespace topbin::fieldio {

// Packs g behind the label in ibuf at the label's density (the packer may
// lower the density it writes), writes the field on stream `nf` with recput,
// and puts the caller's 8 label words back; the data words stay as packed.
// The packer's room is min(maxpk, ibuf.size() - 8); a field that does not fit
// ends the run in the packer, with nothing of it written.  ibuf must hold at
// least 8 words.  `messages` is the run's (recpk2).
void putfld2(std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf, std::int64_t maxpk,
             PackerMessages& messages);

// putfld2 with the field packed into a buffer of its own, `out`, under the
// label of ibuf (ibuf is not changed), and its write only begun on `put`
// (FieldPut::begin): the caller has put.write() run, on this thread or
// another, and then put.finish() on this one.  Until then `out` belongs to
// the write.  Prints, traps and stops exactly as putfld2 would, here; the
// packer's room is min(maxpk, out.size() - 8).  ibuf and out must hold at
// least 8 words.
void putfld2_begin(std::int64_t nf, std::span<double> g, std::span<const std::int64_t> ibuf,
                   std::span<std::int64_t> out, std::int64_t maxpk, FieldPut& put,
                   PackerMessages& messages);

// putfld2_begin with the field range packed by the pieces of `split` on
// both threads of `fork` (pack_split), `scan` being its scan (scan_split;
// null for a field of density 1, which needs none):
// the same record, values, messages and write.  False, with nothing printed
// and nothing changed but the label words of `out`, when pack_split declines
// the field; putfld2_begin then packs and writes it.
[[nodiscard]] bool putfld2_begin_split(std::int64_t nf, runtime::ForkJoin& fork,
                                       const PointSplit& split, const RangeScan* scan,
                                       std::span<double> g, std::span<const std::int64_t> ibuf,
                                       std::span<std::int64_t> out, std::int64_t maxpk,
                                       FieldPut& put, PackerMessages& messages);

}  // namespace topbin::fieldio
