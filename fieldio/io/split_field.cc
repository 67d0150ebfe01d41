#include "fieldio/io/split_field.h"

#include <algorithm>
#include <array>

#include "fieldio/format/byte_source.h"
#include "fieldio/format/codec.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "runtime/coding.h"
#include "runtime/unchecked_size.h"

namespace topbin::fieldio {

using runtime::unchecked_size;

bool plan_split_field(int fd, std::int64_t offset, std::int64_t values, std::int64_t room,
                      std::span<std::int64_t> label, SplitField& split) {
  const DescriptorBytes file(fd, kUnknownSize);
  const WindowedBytes window(file);
  return plan_split_field(window, fd, offset, values, room, label, split);
}

bool plan_split_field(const WindowedBytes& window, int fd, std::int64_t offset, std::int64_t values,
                      std::int64_t room, std::span<std::int64_t> label, SplitField& split) {
  if (values < kSplitMinValues || label.size() < unchecked_size(kLabelWords)) return false;
  FieldFrame frame;
  // Field 0: a field that does not frame is not split, and no reason for it
  // is wanted here.
  if (!frame_field(window, offset, 0, {}, frame).ok() || !frame.exact()) return false;
  const std::int64_t kind = frame.label[kKind];
  if (is_text_kind(kind) || is_spectral_kind(kind) || is_fourier_kind(kind)) return false;
  const RecordShape& shape = frame.size.shape;
  if (shape.density < 1 || shape.density > 4 || shape.values != values) return false;
  if (frame.size.data_words > room) return false;

  SplitField planned;
  planned.fd = fd;
  planned.label = frame.label;
  planned.values = values;
  planned.density = shape.density;
  planned.data_offset = frame.data_offset;
  planned.end_offset = frame.next;
  if (planned.density > 1) {
    if (kPieceAlign % values_per_word(planned.density) != 0 || shape.header != kRangeHeaderWords) {
      return false;
    }
    unsigned char header[kRangeHeaderWords * kWordBytes];
    if (!window.read(frame.data_offset, header).ok()) return false;
    planned.header = {coding::load_word(header), coding::load_word(header + kWordBytes)};
  }
  std::copy(frame.label.begin(), frame.label.end(), label.begin());
  split = planned;
  return true;
}

bool read_split_piece(const SplitField& field, const PointSplit& split, std::int64_t piece,
                      std::span<std::int64_t> data, std::span<double> g) {
  const PointRange range = split.range(piece);
  if (field.values != split.values() || unchecked_size(split.values()) > g.size() ||
      unchecked_size(split.data_words_needed()) > data.size()) {
    return false;
  }
  const runtime::Result<RangeFetch> planned = plan_fetch(field.label, range);
  if (!planned.ok()) return false;
  const RangeFetch& fetch = planned.value();
  const std::span<double> values =
      g.subspan(unchecked_size(range.first), unchecked_size(range.count));
  // Each piece decodes its own copy of the header words: pieces decoded at
  // once never share them.
  std::array<std::int64_t, kRangeHeaderWords> header = field.header;
  FetchedWords fetched;
  fetched.header = std::span<std::int64_t>(header).first(unchecked_size(fetch.header_words));
  fetched.direct = fetch.direct;
  std::span<unsigned char> dest;
  if (fetch.direct) {
    dest = bytes_of_words(values);
  } else {
    // The piece starts on a word boundary (kPieceAlign); its last word is
    // the field's last when the field ends inside it.
    fetched.words =
        data.subspan(unchecked_size(split.packed_slot(piece)), unchecked_size(fetch.words));
    dest = bytes_of_words(fetched.words);
  }
  const DescriptorBytes file(field.fd, kUnknownSize);
  if (!file.read(field.data_offset + fetch.first_word * kWordBytes, dest).ok()) return false;
  return decode(field.label, range, fetched, values).ok();
}

}  // namespace topbin::fieldio
