/*
 * Packs text eight characters to a word: 10 characters take (10 + 7) / 8 = 2 words.
 */
#include "fieldio/format/text_words.h"

#include "runtime/coding.h"

namespace topbin::fieldio {

void store_text(std::string_view chars, std::span<std::int64_t> words) {
  const std::size_t count = text_word_count(chars.size());
  for (std::size_t i = 0; i < count; ++i) words[i] = coding::word_of_chars(chars.substr(8 * i, 8));
}

}  // namespace topbin::fieldio
