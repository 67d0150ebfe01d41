// The one view of the 8 label words: the kinds that change a record's
// layout, and the record's shape (its length, its value count, its packing)
// worked out in one function that the label check, the reader, the writer
// and the packer all use.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace topbin::fieldio {

// Label words, counted from 0: kind, step, name, level, dim1, dim2, extra,
// packing density.
enum LabelWord : std::size_t { kKind = 0, kStep, kName, kLevel, kDim1, kDim2, kExtra, kDensity };

// The kinds that change a record's layout, by their memory-form word.
bool is_text_kind(std::int64_t kind);        // "LABL" or "CHAR": 8 characters a word
bool is_spectral_kind(std::int64_t kind);    // "SPEC": complex, first value kept apart
bool is_fourier_kind(std::int64_t kind);     // "FOUR": complex
bool is_superlabel_kind(std::int64_t kind);  // "LABL": always 10 words
bool is_char_kind(std::int64_t kind);        // "CHAR"

// What a label says of its data record.
struct RecordShape {
  std::int64_t density = 0;       // |word 8|, 0 to 32
  std::int64_t values = 0;        // values of the field: dim1 x dim2, doubled for
                                  // "SPEC" and "FOUR", 10 for "LABL"
  std::int64_t record_words = 0;  // label and data record: the data record is
                                  // record_words - 8 words, fewer than the header
                                  // (even negative) for negative dimensions
  // Range packing (density 2 or more); zero otherwise.
  std::int64_t header = 0;  // words before the codes: xmin, xmax (and "SPEC"'s first value)
  std::int64_t codes = 0;   // values that go through range packing, never negative
  // Words the packer fills and the unpacker reads behind the label, and the
  // values of the caller's array they touch; never negative.
  std::int64_t packed_words = 0;
  std::int64_t field_words = 0;
  bool spectral = false;  // range-packed "SPEC": the first value sits in the header
};

// The points of the grid that `label` describes: dim1 x dim2, whatever its
// kind (a complex kind holds two values a point, a superlabel's record ten
// words whatever its dimensions).  Code::bad_dimensions when the product
// overflows.
runtime::Result<std::int64_t> grid_points(std::span<const std::int64_t> label);

// Works out the shape of the record that `label` (8 words, memory form)
// describes.  Zero or negative dimensions and unknown kinds pass.  Refused,
// with the reason: Code::bad_density for |word 8| above 32 or the most
// negative word, Code::bad_dimensions for dimensions whose product or record
// length overflow.  number() is left for the caller.
runtime::Result<RecordShape> record_shape(std::span<const std::int64_t> label);

// Turns the four-character words of a label (kind and name) between their
// memory form and their form in a field file; each call turns them over, so
// a second call restores them.
void flip_label_words(std::span<std::int64_t> label);

// Turns the 8 words of a label record as stored in a file into the label's
// memory form, as every reader stores it: four-character words turned, a
// level stored above 2^31 - 1 folded to negative.
void label_to_memory_form(std::span<std::int64_t> label);

// The same for the text words of a "LABL" or "CHAR" data record.
void flip_text_words(std::span<std::int64_t> words);

// Packed values per 64-bit word at density `density`: a value never straddles
// the two 32-bit halves of a word, so the count follows from the bit width
// (3 gives 2, 13 gives 16).  Densities 0 and 1 give 1.
std::int64_t values_per_word(std::int64_t density);

// Bits of a packed value at density `density` (1 to 32): 64 / density.
std::int64_t code_bits(std::int64_t density);

}  // namespace topbin::fieldio
