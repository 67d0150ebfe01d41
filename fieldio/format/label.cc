#include "fieldio/format/label.h"

#include <algorithm>
#include <limits>

#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "packing/code_layout.h"
#include "runtime/coding.h"
#include "runtime/machtyp.h"

namespace topbin::fieldio {

using packing::record_words_for_codes;
using runtime::Code;
using runtime::Status;

namespace {

constexpr std::int64_t kMaxDensity = 32;

Status bad_density(std::span<const std::int64_t> label) {
  return Status(Code::bad_density, 0, 0, density_reason(label[kDensity]));
}

Status bad_dimensions(std::span<const std::int64_t> label) {
  return Status(Code::bad_dimensions, 0, 0, dimensions_reason(label[kDim1], label[kDim2]));
}

// dim1 x dim2 into `points`; false when the product overflows.  Every
// reader sizes every record through it, so it returns no status of its own.
bool multiply_dimensions(std::span<const std::int64_t> label, std::int64_t& points) {
  return !__builtin_mul_overflow(label[kDim1], label[kDim2], &points);
}

}  // namespace

// A kind is the whole word: its four characters and the four blanks after
// them.  A word whose first four characters match but whose padding holds
// other bytes (NULs, say) is of no known kind, and its record is numeric.
bool is_superlabel_kind(std::int64_t kind) { return kind == coding::word_of_chars("LABL"); }
bool is_char_kind(std::int64_t kind) { return kind == coding::word_of_chars("CHAR"); }
bool is_text_kind(std::int64_t kind) { return is_superlabel_kind(kind) || is_char_kind(kind); }
bool is_spectral_kind(std::int64_t kind) { return kind == coding::word_of_chars("SPEC"); }
bool is_fourier_kind(std::int64_t kind) { return kind == coding::word_of_chars("FOUR"); }

std::int64_t values_per_word(std::int64_t density) {
  return std::max<std::int64_t>(packing::codes_per_word(code_bits(density)), 1);
}

std::int64_t code_bits(std::int64_t density) { return 64 / std::max<std::int64_t>(density, 1); }

runtime::Result<std::int64_t> grid_points(std::span<const std::int64_t> label) {
  std::int64_t points = 0;
  if (!multiply_dimensions(label, points)) return bad_dimensions(label);
  return points;
}

runtime::Result<RecordShape> record_shape(std::span<const std::int64_t> label) {
  const std::int64_t kind = label[kKind];
  const std::int64_t word8 = label[kDensity];
  // The most negative word has no magnitude; it is as much out of range as 33.
  if (word8 == std::numeric_limits<std::int64_t>::min()) return bad_density(label);
  const std::int64_t density = word8 < 0 ? -word8 : word8;
  if (density > kMaxDensity) return bad_density(label);

  const bool spectral = is_spectral_kind(kind);
  // A label record always carries ten text words, so its dimensions are
  // never multiplied and cannot be refused.
  std::int64_t values = 10;
  if (!is_superlabel_kind(kind)) {
    if (!multiply_dimensions(label, values)) return bad_dimensions(label);
    if ((spectral || is_fourier_kind(kind)) && __builtin_mul_overflow(values, 2, &values)) {
      return bad_dimensions(label);
    }
  }

  RecordShape s;
  s.density = density;
  s.values = values;
  if (density <= 1) {
    // Label and data words are machine words, integers as wide as reals.
    if (__builtin_add_overflow(values, kLabelWords, &s.record_words)) {
      return bad_dimensions(label);
    }
    s.packed_words = std::max<std::int64_t>(values, 0);
    s.field_words = s.packed_words;
    return s;
  }
  const std::int64_t per_word = values_per_word(density);
  s.spectral = spectral;
  s.header = spectral ? kMostRangeHeaderWords : kRangeHeaderWords;
  if (spectral) {
    std::int64_t packed_count = 0;
    if (__builtin_sub_overflow(values, 1, &packed_count)) return bad_dimensions(label);
    // At least two values per word: the sum stays far from the limits.
    s.record_words = kLabelWords + s.header + record_words_for_codes(packed_count, per_word);
    s.codes = values > 0 ? values - 1 : 0;
  } else {
    s.record_words = kLabelWords + s.header + record_words_for_codes(values, per_word);
    s.codes = std::max<std::int64_t>(values, 0);
  }
  s.packed_words = s.header + packing::words_for_codes(s.codes, per_word);
  s.field_words = s.codes + (spectral ? 1 : 0);
  return s;
}

// The file form is the big-endian image of the text: on a little-endian
// machine the bytes of each word are reversed.
void flip_label_words(std::span<std::int64_t> label) {
  if (!runtime::lendian()) return;
  runtime::reverse(label[kKind], 8);
  runtime::reverse(label[kName], 8);
}

void label_to_memory_form(std::span<std::int64_t> label) {
  // Levels stored as unsigned 32-bit quantities come back negative.
  constexpr std::int64_t kLargestLevel = 2147483647;
  constexpr std::int64_t kTwoTo32 = 4294967296;
  flip_label_words(label);
  if (label[kLevel] > kLargestLevel) label[kLevel] -= kTwoTo32;
}

void flip_text_words(std::span<std::int64_t> words) {
  if (!runtime::lendian()) return;
  for (std::int64_t& word : words) runtime::reverse(word, 8);
}

}  // namespace topbin::fieldio
