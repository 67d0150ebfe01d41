#include "fieldio/format/file_look.h"

#include <cstdint>

#include "fieldio/format/layout.h"
#include "fieldio/format/record_place.h"
#include "runtime/coding.h"

namespace topbin::fieldio {
namespace {

// The first record frames with its markers read in `order`.
bool first_record_frames(const ByteSource& source, MarkerOrder order, std::int64_t& payload) {
  RecordPlace place;
  if (!place_record(source, 0, 0, order, place).ok() || !place.trailer_seen) return false;
  payload = place.bytes;
  return true;
}

}  // namespace

FileLook look_of_source(const ByteSource& source) {
  unsigned char head[2];
  if (!source.read(0, head).ok()) return FileLook::unknown;
  if (head[0] == 0x1f && head[1] == 0x8b) return FileLook::gzip;

  // A file whose first record frames as written here is not told apart,
  // whatever its other records hold.
  std::int64_t payload = 0;
  if (first_record_frames(source, MarkerOrder::little, payload)) return FileLook::unknown;
  if (!first_record_frames(source, MarkerOrder::big, payload)) return FileLook::unknown;
  // A label record holds at least 8 words.
  if (payload < kLabelWords * kWordBytes || payload % kWordBytes != 0) return FileLook::unknown;
  return FileLook::big_endian;
}

std::string_view look_hint(FileLook look) {
  switch (look) {
    case FileLook::gzip:
      return "compressed with gzip: decompress it, or read it through a pipe";
    case FileLook::big_endian:
      return "written with big-endian byte order";
    case FileLook::unknown:
      break;
  }
  return {};
}

}  // namespace topbin::fieldio
