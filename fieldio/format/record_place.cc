#include "fieldio/format/record_place.h"

#include "fieldio/format/layout.h"
#include "runtime/coding.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;

namespace {

std::int64_t marker_value(const unsigned char* bytes, MarkerOrder order) {
  std::uint32_t value = coding::load_u32(bytes);
  if (order == MarkerOrder::big) value = __builtin_bswap32(value);
  return value;
}

}  // namespace

Status place_record(const ByteSource& source, std::int64_t offset, std::int64_t least,
                    MarkerOrder order, RecordPlace& place) {
  unsigned char bytes[kMarkerBytes];
  Status status = source.read(offset, bytes);
  if (status.is(Code::end)) {
    unsigned char one[1];
    const Status any = source.read(offset, one);
    // The source ends exactly there.
    if (any.is(Code::end)) return any;
    // A stray tail of fewer than 4 bytes.
    if (any.ok()) return Status(Code::damaged);
    return any;
  }
  if (!status.ok()) return status;
  const std::int64_t lead = marker_value(bytes, order);
  // Shorter than the caller requires: damage, whatever the record claims.
  if (lead < least) return Status(Code::damaged);
  place.payload = offset + kMarkerBytes;
  place.bytes = lead;
  place.next = place.payload + lead + kMarkerBytes;
  status = check_trailer(source, place.next - kMarkerBytes, lead, order);
  // Out of the source's reach without consuming the record: whoever reads
  // the record checks its trailing marker.
  if (status.is(Code::too_large)) {
    place.trailer_seen = false;
    return {};
  }
  if (!status.ok()) return status;
  place.trailer_seen = true;
  return {};
}

Status check_trailer(const ByteSource& source, std::int64_t offset, std::int64_t lead,
                     MarkerOrder order) {
  unsigned char bytes[kMarkerBytes];
  const Status status = source.read(offset, bytes);
  // Cut by the end of the source.
  if (status.is(Code::end)) return Status(Code::damaged);
  if (!status.ok()) return status;
  // Unequal markers: the framing cannot be trusted from here on.
  if (marker_value(bytes, order) != lead) return Status(Code::damaged);
  return {};
}

}  // namespace topbin::fieldio
