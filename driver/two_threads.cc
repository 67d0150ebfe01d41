#include "driver/two_threads.h"

#include <algorithm>

#include "driver/topbin.h"
#include "fieldio/format/layout.h"
#include "fieldio/suite/putfld2.h"
#include "fieldio/suite/split_pack.h"
#include "runtime/diagnostics.h"
#include "runtime/startup.h"
#include "runtime/unchecked_size.h"
#include "runtime/units.h"

namespace topbin::driver {
namespace {

using fieldio::kLabelWords;
using runtime::kInputFieldUnit;

// A record's points are cut into this many pieces, so that a join has
// twice as many pieces as threads: the main thread takes what the helper has
// not claimed.  More pieces would cost more reads: each piece of each record
// is one pread(2), and a system call costs more than copying a few pages.
constexpr std::int64_t kPiecesPerRecord = 4;

// Pieces are no smaller than this, so that small records (of 4096 values,
// the fewest read on two threads) are cut in two.
constexpr std::int64_t kMinPieceValues = 2048;

// At most this many pieces of a record's points, whatever the size of the
// records.
constexpr std::int64_t kMaxPiecesPerRecord = 64;

using runtime::unchecked_size;

// One join: every record of a batch, folded piece by piece.  Piece p writes
// only done[p], the points split.range(p) of the value arrays and the words
// at split.packed_slot(p) of the record buffer's data area.
class BatchFold final : public runtime::PieceWork {
 public:
  BatchFold(const RunArrays& arrays, const fieldio::PointSplit& split,
            const fieldio::FieldBatch& batch, Fold first)
      : arrays_(arrays), split_(split), batch_(batch), first_(first) {}

  void run_piece(std::int64_t piece) noexcept override {
    std::int64_t i = 0;
    while (i < batch_.count && fold_record(i, piece)) ++i;
    done_[unchecked_size(piece)] = i;
  }

  // The records every piece read and folded: the first that a piece could
  // not take stops the count.
  [[nodiscard]] std::int64_t records_done() const {
    return *std::min_element(done_, done_ + split_.pieces());
  }

 private:
  // Reads, decodes and folds `piece` of record i; false when the read
  // failed or a trapped exception was raised (its flag is then left set).
  bool fold_record(std::int64_t i, std::int64_t piece) const {
    const bool start = i == 0 && first_ == Fold::start;
    const std::span<double> target = start ? arrays_.chunk_max : arrays_.record_values;
    if (!fieldio::read_split_piece(batch_.fields[i], split_, piece,
                                   arrays_.record_buffer.subspan(unchecked_size(kLabelWords)),
                                   target)) {
      return false;
    }
    const fieldio::PointRange r = split_.range(piece);
    const std::span<double> max =
        arrays_.chunk_max.subspan(unchecked_size(r.first), unchecked_size(r.count));
    if (start) {
      normalise_missing(max, r.count);
    } else {
      fold_maximum(max,
                   arrays_.record_values.subspan(unchecked_size(r.first), unchecked_size(r.count)),
                   r.count);
    }
    return !runtime::trapped_flags_raised();
  }

  const RunArrays& arrays_;
  const fieldio::PointSplit& split_;
  const fieldio::FieldBatch& batch_;
  const Fold first_;
  std::int64_t done_[kMaxPiecesPerRecord] = {};
};

}  // namespace

void TwoThreads::plan(const RunArrays& arrays, std::int64_t values, std::int64_t nwds) {
  arrays_ = arrays;
  split_ = fieldio::PointSplit(
      values, std::max(kMinPieceValues, (values + kPiecesPerRecord - 1) / kPiecesPerRecord));
  const auto room = static_cast<std::int64_t>(arrays.record_buffer.size()) - kLabelWords;
  reader_ = fieldio::SplitReader(kInputFieldUnit, runtime::kOutputFieldUnit, values, room);
  // Folding covers the values decoded, each piece its own points of both
  // arrays.
  const bool fits = nwds == values && unchecked_size(values) <= arrays.chunk_max.size() &&
                    unchecked_size(values) <= arrays.record_values.size() &&
                    split_.data_words_needed() <= room && split_.pieces() <= kMaxPiecesPerRecord;
  if (!fits || !reader_.usable() || runtime::available_cpus() < 2 || !fork_.start()) {
    reader_.disable();
  }
}

std::int64_t TwoThreads::take_records(std::int64_t field, std::int64_t count, Fold first) {
  if (reader_.usable() && !fork_.helper_joins_next()) {
    // The helper sits out: the one-thread reader reads this record, in one
    // read where the pieces would take several.
    fork_.pass_join();
    const runtime::Status given = reader_.hand_back();
    finish_write();
    if (!given.ok()) runtime::stream_failure(kInputFieldUnit, given.reason());
    return 0;
  }
  const std::int64_t framed = reader_.frame(count, batch_);
  std::int64_t taken = 0;
  if (framed > 0) {
    // Traps are masked while the batch is read; a trap that a piece would
    // take strikes when the record is redone.
    runtime::set_trap_field(runtime::TrapField::input, field);
    BatchFold work(arrays_, split_, batch_, first);
    (void)fork_.run(work, split_.pieces());
    taken = work.records_done();
  }
  const runtime::Status given = reader_.take(batch_, taken, arrays_.record_buffer);
  // The field written meanwhile is whole (or reported) before this run can
  // stop on its input, as it is on one thread, where it was written before
  // these records were read.
  finish_write();
  if (!given.ok()) runtime::stream_failure(kInputFieldUnit, given.reason());
  return taken;
}

std::optional<fieldio::RangeScan> TwoThreads::scan_output(std::span<const std::int64_t> label,
                                                          std::span<const double> values) {
  // A helper that sits out joins, or is still busy writing, would leave the
  // pieces to this thread: packing on it alone is then as fast and keeps the
  // helper's spell out for the reads.
  if (!writes_on_helper() || !fork_.helper_joins_next() || fork_.task_pending()) {
    return std::nullopt;
  }
  return fieldio::scan_split(fork_, split_, label, values);
}

bool TwoThreads::begin_split_write(std::int64_t nf, const fieldio::RangeScan* scan,
                                   std::span<double> g, std::span<const std::int64_t> ibuf,
                                   std::span<std::int64_t> out, std::int64_t maxpk,
                                   fieldio::FieldPut& put, fieldio::PackerMessages& messages) {
  if (!writes_on_helper() || !fork_.helper_joins_next() || fork_.task_pending()) return false;
  return fieldio::putfld2_begin_split(nf, fork_, split_, scan, g, ibuf, out, maxpk, put, messages);
}

void TwoThreads::hand_off_write(fieldio::FieldPut& put) {
  finish_write();
  write_.put = &put;
  fork_.post_task(write_);
}

void TwoThreads::finish_write() {
  if (write_.put == nullptr) return;
  fork_.await_task();
  fieldio::FieldPut* const put = write_.put;
  write_.put = nullptr;
  put->finish();
}

}  // namespace topbin::driver
