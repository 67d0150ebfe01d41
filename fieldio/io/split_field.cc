#include "fieldio/io/split_field.h"

#include <algorithm>
#include <array>

#include "fieldio/format/byte_source.h"
#include "fieldio/format/codec.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/cursor.h"
#include "runtime/coding.h"
#include "runtime/unchecked_size.h"

namespace topbin::fieldio {

using runtime::unchecked_size;

namespace {

using runtime::Code;
using runtime::Status;

// A field that frames but is left to the one-thread reader.  The reasons are
// short enough to live in the string's own storage: planning meets such a
// field once a batch, and that costs no allocation.
Status not_split(const char* reason) { return Status(Code::misfit, 0, 0, reason); }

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
  PositionedCursor cursor(window, {}, offset, -1);
  if (Status framed = next_field(cursor, frame); !framed.ok()) return framed;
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
  planned.label = frame.label;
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
    planned.header = {coding::load_word(header), coding::load_word(header + kWordBytes)};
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
  const runtime::Result<RangeFetch> planned = plan_fetch(field.label, range);
  if (!planned.ok()) return planned.status();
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
  const Status read = file.read(field.data_offset + fetch.first_word * kWordBytes, dest);
  // A file that ends before the piece no longer holds the field it was
  // planned on.
  if (read.is(Code::end)) return Status(Code::changed, 0, 0, "the file no longer holds the field");
  if (!read.ok()) return read;
  return decode(field.label, range, fetched, values);
}

}  // namespace topbin::fieldio
