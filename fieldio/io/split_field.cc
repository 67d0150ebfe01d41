#include "fieldio/io/split_field.h"

#include <algorithm>

#include "fieldio/format/byte_source.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/field_place.h"
#include "packing/code_layout.h"
#include "packing/ieee.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"
#include "runtime/unchecked_size.h"

namespace topbin::fieldio {
namespace {

using runtime::unchecked_size;

using runtime::Code;
using runtime::Status;

// A field that frames but is left to the one-thread reader.  The reasons are
// short enough to live in the string's own storage: planning meets such a
// field once a batch, and that costs no allocation.
Status not_split(const char* reason) { return Status(Code::misfit, 0, 0, reason); }

Status read_exactly(int fd, void* dest, std::int64_t bytes, std::int64_t offset) {
  const runtime::Result<std::size_t> got =
      runtime::read_at(fd, dest, unchecked_size(bytes), offset);
  if (!got.ok()) return got.status();
  if (got.value() != unchecked_size(bytes)) {
    return Status(Code::changed, 0, 0, "the file no longer holds the field");
  }
  return {};
}

}  // namespace

Status plan_split_field(int fd, std::int64_t offset, std::int64_t values, std::int64_t room,
                        std::span<std::int64_t> label, SplitField& split) {
  const DescriptorBytes file(fd, kUnknownSize);
  const WindowedBytes window(file);
  return plan_split_field(window, fd, offset, values, room, label, split);
}

Status plan_split_field(const WindowedBytes& window, int fd, std::int64_t offset,
                        std::int64_t values, std::int64_t room, std::span<std::int64_t> label,
                        SplitField& split) {
  if (values < kSplitMinValues) return not_split("too few values");
  if (label.size() < unchecked_size(kLabelWords)) return not_split("label too short");
  FieldFrame frame;
  // Field 0: the one-thread reader numbers the field when it reads it.
  if (Status framed = frame_field(window, offset, 0, {}, frame); !framed.ok()) return framed;
  if (!frame.exact()) return not_split("inexact framing");
  const std::int64_t kind = frame.label[kKind];
  if (is_text_kind(kind) || is_spectral_kind(kind) || is_fourier_kind(kind)) {
    return not_split("kind not split");
  }
  const RecordShape& shape = frame.size.shape;
  if (shape.density < 1 || shape.density > 4) return not_split("density not 1-4");
  if (shape.values != values) return not_split("another size");
  if (frame.size.data_words > room) return not_split("beyond the room");

  SplitField planned;
  planned.fd = fd;
  planned.values = values;
  planned.density = shape.density;
  planned.data_offset = frame.data_offset;
  planned.end_offset = frame.next;
  if (planned.density > 1) {
    if (kPieceAlign % values_per_word(planned.density) != 0 || shape.header != kRangeHeaderWords) {
      return not_split("another layout");
    }
    unsigned char header[kRangeHeaderWords * kWordBytes];
    if (Status read = window.read(frame.data_offset, header); !read.ok()) return read;
    packed_bounds(coding::load_word(header), coding::load_word(header + kWordBytes), planned.xmin,
                  planned.xmax);
  }
  std::copy(frame.label.begin(), frame.label.end(), label.begin());
  split = planned;
  return {};
}

Status read_split_piece(const SplitField& field, const PointSplit& split, std::int64_t piece,
                        std::span<std::int64_t> data, std::span<double> g) {
  const PointRange range = split.range(piece);
  if (field.values != split.values() || unchecked_size(split.values()) > g.size() ||
      unchecked_size(split.data_words_needed()) > data.size()) {
    return Status(Code::misfit, 0, 0, "a split or arrays of another size than the field");
  }
  const std::span<double> values =
      g.subspan(unchecked_size(range.first), unchecked_size(range.count));
  if (field.density == 1) {
    Status read = read_exactly(field.fd, values.data(), range.count * kWordBytes,
                               field.data_offset + range.first * kWordBytes);
    if (!read.ok()) return read;
    packing::clear_negative_zeros(values);
    return {};
  }
  // The piece starts on a word boundary (kPieceAlign); its last word is the
  // field's last when the field ends inside it.
  const std::int64_t per_word = values_per_word(field.density);
  const std::int64_t first_word = kRangeHeaderWords + range.first / per_word;
  const std::int64_t word_count = packing::words_for_codes(range.count, per_word);
  const std::span<std::int64_t> codes =
      data.subspan(unchecked_size(split.packed_slot(piece)), unchecked_size(word_count));
  Status read = read_exactly(field.fd, codes.data(), word_count * kWordBytes,
                             field.data_offset + first_word * kWordBytes);
  if (!read.ok()) return read;
  return decode_packed_part(field.density, field.xmin, field.xmax, codes, values);
}

}  // namespace topbin::fieldio
