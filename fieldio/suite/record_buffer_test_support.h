// The label-and-data buffers of the codec's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fieldio/suite/nc4to8.h"
#include "testing/file_image.h"

namespace topbin::fieldio {

// A record buffer: a label of `kind` ("TEMP" at level 500, step 12) with the
// given dimensions and density, then `room` data words filled with junk.
inline std::vector<std::int64_t> junk_record_buffer(const char* kind, std::int64_t dim1,
                                                    std::int64_t dim2, std::int64_t extra,
                                                    std::int64_t npack, std::size_t room) {
  std::vector<std::int64_t> ibuf(8 + room, testing::kJunk);
  ibuf[0] = nc4to8(kind);
  ibuf[1] = 12;
  ibuf[2] = nc4to8("TEMP");
  ibuf[3] = 500;
  ibuf[4] = dim1;
  ibuf[5] = dim2;
  ibuf[6] = extra;
  ibuf[7] = npack;
  return ibuf;
}

}  // namespace topbin::fieldio
