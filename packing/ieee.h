// IEEE value transfer: reals to and from the binary64 words of a data record.
//
// A record word is the value's own 64-bit pattern, with one rule: a zero of
// either sign is stored, and read back, as the all-zero word.  Every other
// pattern (infinities, NaNs, subnormals) is carried bit for bit.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace topbin::packing {

// words[i] = bits of values[i] for every value, negative zero written as 0;
// values are not changed.  Code::misfit, with nothing changed, when words
// holds fewer words than there are values.
[[nodiscard]] runtime::Status store_reals(std::span<const double> values,
                                          std::span<std::int64_t> words);

// For every value: a negative-zero pattern in words[i] is first rewritten
// as 0 in place, then values[i] = the real of words[i].  Code::misfit, with
// nothing changed, when words holds fewer words than there are values.
[[nodiscard]] runtime::Status load_reals(std::span<std::int64_t> words, std::span<double> values);

// Sets every negative zero among the values to 0.0.
void clear_negative_zeros(std::span<double> values);

// One value to one record word, negative zero written as 0.
void encodr2(std::int64_t& ieeef, double x);

// One record word to one value; a negative-zero pattern in the word is first
// rewritten as 0 in place.
void decodr2(std::int64_t& ieeef, double& x);

}  // namespace topbin::packing
