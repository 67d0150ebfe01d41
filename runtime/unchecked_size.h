// A count or an index held in a 64-bit word, as the std::size_t that spans
// and arrays take.  It does not check: the caller has made sure the value is
// not negative and lies within the span or array it is used on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace topbin::runtime {

constexpr std::size_t unchecked_size(std::int64_t n) { return static_cast<std::size_t>(n); }

}  // namespace topbin::runtime
