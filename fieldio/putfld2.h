// Writing a field from an array of reals.
#pragma once

#include <cstdint>
#include <span>

namespace topbin::fieldio {

// Packs g behind the label in ibuf at the label's density (the packer may
// lower the density it writes), writes the field on stream `nf` with recput,
// and puts the caller's 8 label words back; the data words stay as packed.
// The packer's room is min(maxpk, ibuf.size() - 8); a field that does not fit
// ends the run in the packer, with nothing of it written.  ibuf must hold at
// least 8 words.
void putfld2(std::int64_t nf, std::span<double> g, std::span<std::int64_t> ibuf,
             std::int64_t maxpk);

}  // namespace topbin::fieldio
