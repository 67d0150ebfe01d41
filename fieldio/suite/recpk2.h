// The packer's named routine: the codec (record_codec.h) with the run's
// messages and stops.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/format/record_codec.h"

namespace topbin::fieldio {

// The packer's once-per-run messages: which of them were printed.  The run
// holds one for its whole length and hands it to every packing, so that
// each message is printed at most once a run.
struct PackerMessages {
  bool density_capped = false;  // the warning for a density capped at 4
  bool density_three = false;   // the advisory for density 3
};

// Packs lcm into the data record of ibuf at the label's density.
// - A density above 4 is written at 4 (sign kept; the warning is printed once
//   per run, as `messages` keeps count); density 3 prints its advisory once
//   per run.
// - A "CHAR" label of density 2 or more is written at density 1 (label word 8
//   becomes 1 with its sign): its text words are copied unpacked.
// - Range-packed labels are left with a positive density, and lcm then holds
//   the values a reader of the record will get ("SPEC": lcm[0] unchanged).
// Values that range packing cannot hold (range_fault) raise the
// floating-point exception that packing them would raise (invalid for an
// infinity or a NaN, overflow for a range too wide), so that a run with
// traps stops as the arithmetic would stop it; without traps the run stops
// with xit("RECPK2", -3) and the reason.
// Stops the run, after printing the label, with xit("RECPK2", -2) when the
// data record needs more than maxpk words, and with xit("RECPK2", -3) when it
// needs more than ibuf.size() - 8 words or the label's field is longer than
// lcm: nothing is ever read or written outside the spans.
void recpk2(std::span<std::int64_t> ibuf, std::int64_t maxpk, std::span<double> lcm,
            PackerMessages& messages);

// Prints, each once per run as `messages` keeps count, the warning for a
// density capped at 4 and the advisory for density 3 that settle_density's
// notes call for, as recpk2 does before it packs.
void print_density_notes(const Density& notes, PackerMessages& messages);

// The warning recpk2 prints, once per run, when it caps a density at 4 (the
// listing line is this text after the carriage character "0 ").
inline constexpr std::string_view kDensityCapWarning =
    "RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.";

}  // namespace topbin::fieldio
