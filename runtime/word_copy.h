// Copies out of a mapped file window.
//
// The pages of a mapped file lie anywhere in physical memory, so the
// processor's own prefetching stops at every page boundary.  These copies
// request the source a few pages ahead of where they read, which lets the
// memory system fetch across the boundaries while the copy goes on.
#pragma once

#include <cstddef>
#include <span>

namespace topbin::runtime {

// Copies n bytes from src to dest (the ranges do not overlap).
void copy_ahead(std::byte* dest, const std::byte* src, std::size_t n);

// Copies dest.size() words stored at src (8 bytes each, in the machine's
// order, any alignment) into dest as reals, bit for bit.  Returns true when
// one of them had the negative-zero pattern (only the sign bit set).
bool copy_reals_ahead(std::span<double> dest, const std::byte* src);

// True when one of the values has the negative-zero pattern.
bool holds_negative_zero(std::span<const double> values);

}  // namespace topbin::runtime
