// Byte coding: the only place that turns words into bytes and back.
//
// Field files hold 64-bit words in little-endian order framed by 32-bit
// little-endian length markers.  Text words (four-character names, the data
// of text records) are stored byte-reversed (big-endian image).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// The word whose memory form holds the first 8 characters of `text`, padded
// with blanks: the first character in the lowest byte.
constexpr std::int64_t word_of_chars(std::string_view text) {
  std::uint64_t word = 0;
  for (std::size_t i = 8; i-- > 0;) {
    const auto byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0x20u;
    word = (word << 8) | byte;
  }
  return static_cast<std::int64_t>(word);
}

// Appends the first `count` bytes (at most 8) of a word's memory form as
// characters, as they are.
inline void append_word_chars(std::string& out, std::int64_t word, int count) {
  const auto bits = static_cast<std::uint64_t>(word);
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFFu));
}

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
