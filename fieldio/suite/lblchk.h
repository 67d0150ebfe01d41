// Record sizes from a label, and the check of its packing density.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/format/label.h"

namespace topbin::fieldio {

// From the label in ibuf[0..7] (memory form):
//   npack: the magnitude of word 8;
//   nwds:  number of values: dim1*dim2, doubled for "SPEC" and "FOUR",
//          always 10 for "LABL";
//   len:   label plus data record in words (data record = len - 8 words):
//          nwds + 8 at densities 0 and 1; 10 + packed words ("SPEC": 11 +
//          packed words of nwds - 1 values) at densities 2 to 32.
// The label is not changed.  Zero or negative dimensions and unknown kinds
// pass.  A density outside 0..32 prints the label (51 columns) on unit 6 and
// ends the run with xit("LBLCHK", -1); dimensions whose product (or its
// doubling, or the record length) does not fit in 64 bits print the same
// line and end the run with xit("LBLCHK", -2).
void lblchk(std::int64_t& len, std::int64_t& nwds, std::int64_t& npack,
            std::span<const std::int64_t> ibuf);

// The label check's stop for a label that record_shape refused with
// `refusal`: the label line on unit 6, then xit("LBLCHK", -1) for
// Code::bad_density, -2 for Code::bad_dimensions, with the refusal's reason.
[[noreturn]] void reject_label(std::span<const std::int64_t> ibuf, const runtime::Status& refusal);

}  // namespace topbin::fieldio
