#include "fieldio/format/file_look.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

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

// The first bytes of a file of `magic` bytes.
bool starts_with(const ByteSource& source, std::string_view magic) {
  unsigned char head[8];
  if (magic.size() > sizeof head) return false;
  const std::span<unsigned char> want(head, magic.size());
  return source.read(0, want).ok() && std::memcmp(head, magic.data(), magic.size()) == 0;
}

}  // namespace

FileLook look_of_source(const ByteSource& source) {
  unsigned char head[2];
  if (!source.read(0, head).ok()) return FileLook::unknown;
  if (head[0] == 0x1f && head[1] == 0x8b) return FileLook::gzip;
  // A classic NetCDF file: "CDF" and its version, 1 (classic), 2 (64-bit
  // offsets) or 5 (64-bit data); HDF5's signature, which NetCDF-4 files
  // start with.
  for (const char version : {'\x01', '\x02', '\x05'}) {
    const char magic[] = {'C', 'D', 'F', version};
    if (starts_with(source, std::string_view(magic, sizeof magic))) return FileLook::netcdf;
  }
  if (starts_with(source, std::string_view("\x89HDF\r\n\x1a\n", 8))) return FileLook::hdf5;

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
    case FileLook::netcdf:
      return "a NetCDF file: convert it with fieldfile from-netcdf";
    case FileLook::hdf5:
      return "an HDF5 file, as NetCDF-4 files are: convert a NetCDF-4 file with fieldfile "
             "from-netcdf";
    case FileLook::zarr:
      return "a Zarr store: read it with xarray.open_zarr";
    case FileLook::unknown:
      break;
  }
  return {};
}

}  // namespace topbin::fieldio
