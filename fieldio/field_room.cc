#include "fieldio/field_room.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "fieldio/field_io.h"
#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/record_format.h"
#include "runtime/coding.h"
#include "runtime/descriptor_io.h"

namespace topbin::fieldio {

std::int64_t first_field_room(runtime::DescriptorReader& reader) {
  using record_format::kMarkerBytes;
  using record_format::kWordBytes;
  constexpr std::size_t kLabelBytes = kLabelWords * kWordBytes;
  // The label record's marker, its 8 words, its trailing marker and the data
  // record's leading marker, for a label record of exactly 8 words; a longer
  // label record (legal, its surplus skipped) has its data marker further
  // on, so only its own marker and words are looked at.
  constexpr std::size_t kLook = 3 * kMarkerBytes + kLabelBytes;
  // A file shorter than kLook keeps what it holds in the read-ahead.
  static_cast<void>(reader.fill(kLook, kLook));
  if (reader.buffered() < kMarkerBytes + kLabelBytes) return kMaxValues;
  const unsigned char* bytes = reader.data();
  const std::uint32_t label_marker = coding::load_u32(bytes);
  if (label_marker < kLabelBytes) return kMaxValues;

  std::array<std::int64_t, kLabelWords> label{};
  for (std::size_t i = 0; i < label.size(); ++i) {
    label[i] = coding::load_word(bytes + kMarkerBytes + i * kWordBytes);
  }
  label_to_memory_form(label);
  const runtime::Result<RecordShape> shape = record_shape(label);
  if (!shape.ok()) return kMaxValues;
  const std::int64_t data_words = shape->record_words - kLabelWords;
  if (data_words <= kMaxValues && shape->values <= kMaxValues) return kMaxValues;

  // Larger than the default room: only when the data record's own marker
  // confirms it, so that a label damaged into absurd dimensions is reported
  // as damage rather than asking for its room.
  if (label_marker != kLabelBytes || reader.buffered() < kLook) return kMaxValues;
  const std::uint32_t data_marker = coding::load_u32(bytes + 2 * kMarkerBytes + kLabelBytes);
  if (coding::load_u32(bytes + kMarkerBytes + kLabelBytes) != label_marker) {
    return kMaxValues;
  }
  if (data_words > static_cast<std::int64_t>(data_marker / kWordBytes)) return kMaxValues;
  // A file that can be measured must hold the whole data record, so that a
  // cut file is reported as damage at its first field.
  struct stat st {};
  const std::int64_t at = reader.offset();
  if (::fstat(reader.fd(), &st) == 0 && S_ISREG(st.st_mode) && at >= 0 &&
      st.st_size - at < static_cast<std::int64_t>(kLook) + data_marker + kMarkerBytes) {
    return kMaxValues;
  }
  return std::max({kMaxValues, data_words, shape->values});
}

}  // namespace topbin::fieldio
