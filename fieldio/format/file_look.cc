#include "fieldio/format/file_look.h"

#include <cstdint>

#include "fieldio/format/layout.h"
#include "runtime/coding.h"

namespace topbin::fieldio {
namespace {

// The 4-byte marker at `offset`, read in the file's order (little-endian)
// or big-endian; false when the file does not hold it there.
bool marker_at(const ByteSource& source, std::int64_t offset, bool big_endian,
               std::uint32_t& value) {
  unsigned char bytes[kMarkerBytes];
  if (!source.read(offset, bytes).ok()) return false;
  value = coding::load_u32(bytes);
  if (big_endian) value = __builtin_bswap32(value);
  return true;
}

// The first record's markers, read in one order, agree.
bool first_record_frames(const ByteSource& source, bool big_endian, std::uint32_t& payload) {
  std::uint32_t trailing = 0;
  return marker_at(source, 0, big_endian, payload) &&
         marker_at(source, kMarkerBytes + std::int64_t{payload}, big_endian, trailing) &&
         trailing == payload;
}

}  // namespace

FileLook look_of_source(const ByteSource& source) {
  unsigned char head[2];
  if (!source.read(0, head).ok()) return FileLook::unknown;
  if (head[0] == 0x1f && head[1] == 0x8b) return FileLook::gzip;

  // A file whose first record frames as written here is not told apart,
  // whatever its other records hold.
  std::uint32_t payload = 0;
  if (first_record_frames(source, /*big_endian=*/false, payload)) return FileLook::unknown;
  if (!first_record_frames(source, /*big_endian=*/true, payload)) return FileLook::unknown;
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
