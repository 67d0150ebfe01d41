/*
 * Plans a field from its framing bytes alone, then reads and decodes any one piece of its values.
 * plan_split_field checks the label and both data markers and leaves offsets, density and bounds
 * in a SplitField. PointSplit turns a piece number into a range of values and a place in the
 * record buffer, and read_split_piece combines the two. Planning must succeed before a piece is
 * read. The pieces share only the constant SplitField and PointSplit, and each read names its own
 * file offset, so they can be read in any order.
 */
#include "fieldio/split_field.h"

#include <algorithm>

#include "fieldio/field_io.h"
#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/record_format.h"
#include "packing/code_layout.h"
#include "packing/ieee.h"
#include "packing/paczyn.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"

namespace topbin::fieldio {
namespace {

using record_format::kLabelRecordBytes;
using record_format::kMarkerBytes;
using record_format::kWordBytes;

// Header words of a range-packed record of a numeric kind: xmin, xmax.
constexpr std::int64_t kHeaderWords = 2;

// What plan_split_field reads in one go: the label record, the data
// record's leading marker and its first two words (the header of a packed
// record).
constexpr std::int64_t kLookBytes = kLabelRecordBytes + kMarkerBytes + kHeaderWords * kWordBytes;

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// A short count is a failure like any other, so a file that ends early is refused here.
bool read_exactly(int fd, void* dest, std::int64_t bytes, std::int64_t offset) {
  return runtime::read_at(fd, dest, at(bytes), offset) == bytes;
}

}  // namespace

bool plan_split_field(int fd, std::int64_t offset, std::int64_t values, std::int64_t room,
                      std::span<std::int64_t> label, SplitField& split) {
  if (values < kSplitMinValues || label.size() < at(kLabelWords)) return false;
  unsigned char look[kLookBytes];
  // This one read also covers the header words of a packed record. Near the end of a file it comes
  // back short, but no field large enough to split is that small.
  if (!read_exactly(fd, look, kLookBytes, offset)) return false;
  const std::int64_t label_bytes = kLabelWords * kWordBytes;
  if (coding::load_u32(look) != label_bytes ||
      coding::load_u32(look + kMarkerBytes + label_bytes) != label_bytes) {
    return false;
  }
  std::int64_t words[kLabelWords];
  for (std::int64_t i = 0; i < kLabelWords; ++i) {
    words[i] = coding::load_word(look + kMarkerBytes + i * kWordBytes);
  }
  // The kind and shape checks below work on the memory form, so this has to come first.
  label_to_memory_form(words);
  if (is_text_kind(words[kKind]) || is_spectral_kind(words[kKind]) ||
      is_fourier_kind(words[kKind])) {
    return false;
  }
  const runtime::Result<RecordShape> shape = record_shape(words);
  if (!shape.ok() || shape->density < 1 || shape->density > 4 || shape->values != values) {
    return false;
  }
  const std::int64_t data_words = shape->record_words - kLabelWords;
  if (data_words > room) return false;
  const std::int64_t data_bytes = data_words * kWordBytes;
  // The leading marker must equal the length worked out from the label, because every later offset
  // is computed from that length and not from the file.
  if (coding::load_u32(look + kLabelRecordBytes) != data_bytes) return false;

  SplitField planned;
  planned.fd = fd;
  planned.values = values;
  planned.density = shape->density;
  planned.data_offset = offset + kLabelRecordBytes + kMarkerBytes;
  // For 4096 plain values at offset 0, data_offset is 72 + 4 = 76 and end_offset is 76 + 32768 + 4
  // = 32848, where the next label record starts.
  planned.end_offset = planned.data_offset + data_bytes + kMarkerBytes;
  if (planned.density > 1) {
    const std::int64_t per_word = values_per_word(planned.density);
    // Piece offsets are computed as two header words followed by evenly filled code words. A
    // record laid out in another way would be read from the wrong words, so it is refused.
    if (kPieceAlign % per_word != 0 || shape->header != kHeaderWords ||
        data_words != kHeaderWords + packing::words_for_codes(values, per_word)) {
      return false;
    }
    std::int64_t lower = coding::load_word(look + kLabelRecordBytes + kMarkerBytes);
    std::int64_t upper = coding::load_word(look + kLabelRecordBytes + kMarkerBytes + kWordBytes);
    packing::decodr2(lower, planned.xmin);
    packing::decodr2(upper, planned.xmax);
  }
  // The whole record is in the file, closed by the marker that opened it.
  unsigned char trail[kMarkerBytes];
  if (!read_exactly(fd, trail, kMarkerBytes, planned.data_offset + data_bytes) ||
      coding::load_u32(trail) != data_bytes) {
    return false;
  }
  // The caller's label and split are written only after the last check, so a refusal leaves both
  // as they were.
  std::copy_n(words, kLabelWords, label.begin());
  split = planned;
  return true;
}

PointSplit::PointSplit(std::int64_t values, std::int64_t piece_values) : values_(values) {
  const std::int64_t wanted = std::max<std::int64_t>(piece_values, 1);
  // Rounds up to a multiple of 8, so a request for 1001 values gives pieces of 1008. With 4100
  // values that makes 5 pieces, the last starting at 4032 with 68 values.
  piece_values_ = (wanted + kPieceAlign - 1) / kPieceAlign * kPieceAlign;
  pieces_ = values > 0 ? (values + piece_values_ - 1) / piece_values_ : 0;
}

// The piece number must be from 0 to pieces() - 1; past that the count is no longer positive.
PointRange PointSplit::range(std::int64_t piece) const {
  const std::int64_t first = piece * piece_values_;
  return {first, std::min(piece_values_, values_ - first)};
}

std::int64_t PointSplit::packed_slot(std::int64_t piece) const {
  // With pieces of 1008 values, piece 1 goes to word 2 + 504 = 506 and piece 2 to word 1010. Piece
  // 1 fills all 504 words between them at density 2, but only 252 at density 4.
  return kHeaderWords + range(piece).first / 2;
}

std::int64_t PointSplit::data_words_needed() const { return kHeaderWords + (values_ + 1) / 2; }

bool read_split_piece(const SplitField& field, const PointSplit& split, std::int64_t piece,
                      std::span<std::int64_t> data, std::span<double> g) {
  const PointRange range = split.range(piece);
  // The room in data is required at density 1 too, although that path does not use it.
  if (field.values != split.values() || at(split.values()) > g.size() ||
      at(split.data_words_needed()) > data.size()) {
    return false;
  }
  const std::span<double> values = g.subspan(at(range.first), at(range.count));
  if (field.density == 1) {
    // Plain reals need no unpacking, so the file's words land directly in the piece's part of g.
    if (!read_exactly(field.fd, values.data(), range.count * kWordBytes,
                      field.data_offset + range.first * kWordBytes)) {
      return false;
    }
    packing::clear_negative_zeros(values);
    return true;
  }
  // The piece starts on a word boundary (kPieceAlign); its last word is the
  // field's last when the field ends inside it.
  const std::int64_t per_word = values_per_word(field.density);
  // The place in the file depends on the density, unlike the place in data. At density 4, piece 1
  // of 1008 values is read from word 2 + 252 = 254 of the record but stored at word 506.
  const std::int64_t first_word = kHeaderWords + range.first / per_word;
  const std::int64_t word_count = packing::words_for_codes(range.count, per_word);
  const std::span<std::int64_t> codes = data.subspan(at(split.packed_slot(piece)), at(word_count));
  if (!read_exactly(field.fd, codes.data(), word_count * kWordBytes,
                    field.data_offset + first_word * kWordBytes)) {
    return false;
  }
  // Unpacking may settle the bounds of a constant field: each piece settles
  // its own copy.
  double xmin = field.xmin;
  double xmax = field.xmax;
  // The codes are scaled by the bounds of the whole field, so a piece decodes to the same values
  // wherever the field is cut.
  return packing::range_pack(values, codes, range.count, code_bits(field.density), xmin, xmax, -1)
      .ok();
}

}  // namespace topbin::fieldio
