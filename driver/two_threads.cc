#include "driver/two_threads.h"

#include <algorithm>

#include "fieldio/format/layout.h"
#include "runtime/cpu_quota.h"
#include "runtime/unchecked_size.h"
#include "runtime/units.h"

namespace topbin::driver {
namespace {

// A record's points are cut into this many pieces, so that a join has
// twice as many pieces as threads: the main thread takes what the helper has
// not claimed.  More pieces would cost more reads: each piece of each record
// is one pread(2), and a system call costs more than copying a few pages.
constexpr std::int64_t kPiecesPerRecord = 4;

// Pieces are no smaller than this, so that small records (of 4096 values,
// the fewest read on two threads) are cut in two.
constexpr std::int64_t kMinPieceValues = 2048;

}  // namespace

void TwoThreads::plan(const RunArrays& arrays, std::int64_t values, std::int64_t nwds,
                      fieldio::SplitReader& reader) {
  using runtime::unchecked_size;
  split_ = fieldio::PointSplit(
      values, std::max(kMinPieceValues, (values + kPiecesPerRecord - 1) / kPiecesPerRecord));
  const auto room = static_cast<std::int64_t>(arrays.record_buffer.size()) - fieldio::kLabelWords;
  reader = fieldio::SplitReader(runtime::kInputFieldUnit, runtime::kOutputFieldUnit, values, room);
  // Folding covers the values decoded, each piece its own points of both
  // arrays.
  const bool fits = nwds == values && unchecked_size(values) <= arrays.chunk_max.size() &&
                    unchecked_size(values) <= arrays.record_values.size() &&
                    split_.data_words_needed() <= room && split_.pieces() <= kMaxPiecesPerRecord;
  in_use_ = fits && reader.usable() && runtime::available_cpus() >= 2 && fork_.start();
  if (!in_use_) reader.disable();
}

}  // namespace topbin::driver
