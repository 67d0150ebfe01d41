// Pieces of the one-line label prints shared by the file routines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fieldio/format/label_line.h"

namespace topbin::fieldio {

// Stops the run with the internal-error status when `buffer` cannot hold a
// label (fewer than 8 words): a programming error of the caller.
void require_label_words(std::span<const std::int64_t> buffer, std::string_view routine);

// Appends the 50 label columns of the check and capacity messages: kind (4),
// nstep (10), two blanks, name (4), then level, dim1, dim2, extra and word 8
// as stored, each width 6.  `label` holds at least 8 words.
void append_label_fields(std::string& line, std::span<const std::int64_t> label);

// The capacity message: "0", the label columns, five blanks, `what` (for
// example " BUFFER IS TOO SMALL") and `capacity` in width 6.
std::string too_small_line(std::span<const std::int64_t> label, std::string_view what,
                           std::int64_t capacity);

}  // namespace topbin::fieldio
