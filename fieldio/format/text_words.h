// The words of a "LABL" or "CHAR" record built from its text: 8 characters
// a word in memory form, the last word padded with blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace topbin::fieldio {

// The words a text of `chars` characters takes.
constexpr std::size_t text_word_count(std::size_t chars) { return (chars + 7) / 8; }

// Stores `chars` in words[0 .. text_word_count(chars.size())), which
// `words` must hold.
void store_text(std::string_view chars, std::span<std::int64_t> words);

}  // namespace topbin::fieldio
