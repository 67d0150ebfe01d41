// The chunk-maximum program: cuts the input field file (unit 1) into chunks
// whose lengths come from the cards (unit 5) and writes to unit 2, for every
// chunk, the point-wise maximum of its records, missing values (within 1.E32
// of 1.E38) taking no part.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/format/layout.h"

namespace topbin::driver {

using fieldio::kMaxValues;  // maxx: values per field
using fieldio::kSpval;      // the missing value
using fieldio::kSpvalt;     // tolerance around it

// Sets every missing value of max[0..nwds) to exactly 1.E38.
void normalise_missing(std::span<double> max, std::int64_t nwds);

// Folds `record` into the running maximum `max` over nwds values: a present value
// replaces a missing maximum, the larger of two present values wins, equality
// keeps the maximum.  A NaN trips the floating-point trap.
void fold_maximum(std::span<double> max, std::span<const double> record, std::int64_t nwds);

// The main routine.  Binds the command line, reads the cards, runs the chunk
// loop and ends the run through xit; never returns.
[[noreturn]] void topbin();

}  // namespace topbin::driver
