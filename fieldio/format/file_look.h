// What a file that does not frame as a field file looks like: common
// mistakes recognised from the file's first bytes (a compressed file, one of
// the other byte order, a NetCDF or HDF5 file), so that a report of damage
// at its first record can say what the file seems to be instead; and a
// directory that is a Zarr store, told by the names of its entries.
#pragma once

#include <string_view>

#include "fieldio/format/byte_source.h"

namespace topbin::fieldio {

enum class FileLook {
  unknown,     // nothing recognised
  gzip,        // it starts with the gzip magic bytes 1f 8b
  big_endian,  // its first record frames with big-endian length markers
  netcdf,      // it starts with the magic of a classic NetCDF file, CDF 1, 2 or 5
  hdf5,        // it starts with the HDF5 signature, as a NetCDF-4 file does
  zarr,        // a directory holding .zgroup, .zarray or zarr.json
};

// Looks at the first bytes of `source` (its offset 0 being the start of the
// file): a pipe's read-ahead tells as well as a file, as far as it reaches.
// big_endian: the first marker read big-endian states a payload of at least
// a label (8 words), in whole words, and the marker after that payload reads
// the same.  A source that cannot be read at its start (a read error) or
// that holds too few bytes to tell is unknown, and so is one whose first
// record frames with the little-endian markers of a field file.
[[nodiscard]] FileLook look_of_source(const ByteSource& source);

// The entries that make the directory holding them a Zarr store: the
// metadata of a group or an array.
inline constexpr std::string_view kZarrEntries[] = {".zgroup", ".zarray", "zarr.json"};

// The words that say what a file seems to be, to follow a damage report:
// "compressed with gzip: decompress it, or read it through a pipe",
// "written with big-endian byte order", "a NetCDF file: ..."; empty for
// unknown.
std::string_view look_hint(FileLook look);

}  // namespace topbin::fieldio
