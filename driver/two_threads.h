// The chunk loop's records on two cores: the main thread and a helper read,
// decode and fold pieces of the records' points straight from the input
// file, so that no value passes from one core to the other.
//
// The points of every record are cut once for the whole run into pieces
// (fieldio::PointSplit), more of them than threads.  One join runs a batch
// of records: each piece, claimed by whichever thread comes first, reads,
// decodes and folds its points of every record of the batch in turn, so
// each point sees the records in the order one thread sees them, and no
// word of the value arrays or of the record buffer is touched by two pieces
// of a join, whatever the density of each record.  The main thread takes
// every piece the helper has not claimed, so a helper that the system does
// not run costs at most one piece.  A helper that is late all the same sits
// out the next records (runtime::ForkJoin says how many), which the
// one-thread reader then reads (InputRecords).
//
// What a run shows is what one thread gives.  A record is taken on two
// threads only when it is plain (see plan_split_field) and every piece reads
// and folds it without a trapped floating-point exception; in every other
// case the input is left where the one-thread reader expects the record, and
// that reader reads it (again) and reports whatever it finds, at the same
// record with the same lines.  The fold is idempotent and its order does not
// matter (the larger present value wins, a missing value never does,
// negative zeros are read as 0.0), so records that some pieces folded
// already and that are redone that way give the same maximum.
//
// The helper also writes the output (OutputFields): the main thread packs a
// chunk's field into the output's own buffer and hands its write over,
// reads the next records meanwhile, and finishes the write before anything
// of the run can be seen.  The output field is packed on both threads too,
// over the same pieces: a join scans them, the main thread joins the scans
// in piece order and works out the scale, and a second join packs each
// piece's codes into the output's record.  Only plain, finite fields of
// bounded range are packed so; every other field, and every field while the
// helper sits out, is packed on the main thread as one thread packs it,
// where its messages, traps and stops come as they always do.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/io/split_field.h"
#include "fieldio/io/split_reader.h"
#include "runtime/fork_join.h"

namespace topbin::driver {

// How a record enters the chunk maximum.
enum class Fold {
  start,  // the chunk's first record: it becomes the maximum, missing values normalised
  into,   // a later record: folded into the maximum
};

// At most this many pieces of a record's points, whatever the size of the
// records.
inline constexpr std::int64_t kMaxPiecesPerRecord = 64;

// The arrays of the run, which both threads work on, each piece in its own
// points.
struct RunArrays {
  std::span<double> chunk_max;            // the running maximum
  std::span<double> record_values;        // a later record's values
  std::span<std::int64_t> record_buffer;  // label and data words
};

// The helper thread and the pieces that the input's and the output's joins
// cut a field's points into.
class TwoThreads {
 public:
  TwoThreads() = default;
  TwoThreads(const TwoThreads&) = delete;
  TwoThreads& operator=(const TwoThreads&) = delete;

  // Sets up two threads for a run whose first record has `values` values,
  // of which `nwds` are folded, read from unit 1 by `reader`.  They are used
  // when the reader can read the input by pieces (a regular file other than
  // the output, records large enough to be worth it), the arrays hold the
  // pieces, more than one CPU is available to the process and the helper
  // thread starts; otherwise the reader is disabled and in_use() is false.
  // Call once, after the first record.
  void plan(const RunArrays& arrays, std::int64_t values, std::int64_t nwds,
            fieldio::SplitReader& reader);

  // True when the input is read, and the output may be written, on two
  // threads.
  [[nodiscard]] bool in_use() const { return in_use_; }

  // True when the next join is shared with the helper: it is in use and
  // does not sit out.
  [[nodiscard]] bool helper_joins_next() const { return in_use_ && fork_.helper_joins_next(); }

  [[nodiscard]] runtime::ForkJoin& fork() { return fork_; }
  [[nodiscard]] const fieldio::PointSplit& split() const { return split_; }

 private:
  runtime::ForkJoin fork_;
  fieldio::PointSplit split_;
  bool in_use_ = false;
};

}  // namespace topbin::driver
