// The lines of card decks and listings, written out from their column
// layout rather than by the printing code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "testing/file_image.h"

namespace topbin::testing {

// A card with the given fields right-aligned in columns 11-20, 21-30, ...,
// without its line end (card_text) and with it (card).
std::string card_text(std::initializer_list<const char*> fields);
std::string card(std::initializer_list<const char*> fields);
// `text` as an 80-column card line, blank padded, with its line end.
std::string card_line(const std::string& text);

// `v` right-aligned in `width` columns, "*" across a field too narrow.
std::string right(std::int64_t v, std::size_t width);
// An integer item of a list line: 22 columns.
std::string v22(std::int64_t v);

// The 104-column termination line of routine `name` (cut or blank padded to
// 8 columns) with status `n`, without its line end: "-" fill for n >= 0,
// "*" fill below.
std::string termination_line(std::string_view name, std::int64_t n);

// The parameter lines of a deck of one card that holds one chunk length,
// each with its line end.
std::string params_one(std::int64_t length);

// The lines that every topbin run ends with, each with its line end.
std::string count_lines(std::int64_t nin, std::int64_t nout);
std::string end_line(std::int64_t n);  // termination line for TOPBIN
// The line that prints label `l`.
std::string prtlab_line(const Label& l);

}  // namespace topbin::testing
