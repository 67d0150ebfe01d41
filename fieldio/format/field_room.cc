#include "fieldio/format/field_room.h"

#include <algorithm>

#include "fieldio/format/byte_source.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/format/layout.h"

namespace topbin::fieldio {

std::int64_t first_field_room(const ByteSource& source) {
  // Only a field that frames sizes the arrays, so that a label damaged into
  // absurd dimensions, or a file cut inside its first field, is reported as
  // damage by the read that follows rather than asking for its room.
  FieldFrame frame;
  if (!frame_field(source, 0, 1, {}, frame).ok()) return kMaxValues;
  return std::max({kMaxValues, frame.size.data_words, frame.size.shape.values});
}

}  // namespace topbin::fieldio
