// Byte coding: the only place that turns words into bytes and back.
//
// Field files hold 64-bit words in little-endian order framed by 32-bit
// little-endian length markers.  Text words (four-character names, the data
// of text records) are stored byte-reversed (big-endian image).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/word.h"

namespace topbin::coding {

inline std::uint32_t load_u32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_u32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

inline std::int64_t load_word(const unsigned char* p) {
  std::int64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_word(unsigned char* p, std::int64_t v) { std::memcpy(p, &v, sizeof v); }

// The bit pattern of a real as a word, and back.
inline std::int64_t bits_of(double x) { return std::bit_cast<std::int64_t>(x); }
inline double real_of(std::int64_t w) { return std::bit_cast<double>(w); }

// Reverses the 8 bytes of a word (memory form <-> file form of a text word).
inline std::int64_t byte_reverse64(std::int64_t w) {
  return static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(w)));
}
// Reverses the low 4 bytes into the low 32 bits; the high 32 bits become 0.
inline std::int64_t byte_reverse32(std::int64_t w) {
  return static_cast<std::int64_t>(
      __builtin_bswap32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(w))));
}

}  // namespace topbin::coding
