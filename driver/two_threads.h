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
// one-thread reader then reads.
//
// What a run shows is what one thread gives.  A record is taken here only
// when it is plain (see plan_split_field) and every piece reads and folds it
// without a trapped floating-point exception; in every other case the input
// is left where the one-thread reader expects the record, and that reader
// reads it (again) and reports whatever it finds, at the same record with
// the same lines.  The fold is idempotent and its order does not matter (the
// larger present value wins, a missing value never does, negative zeros are
// read as 0.0), so records that some pieces folded already and that are
// redone that way give the same maximum.
//
// The helper also writes the output: the main thread packs a chunk's field
// into the output's own buffer and hands its write over (hand_off_write),
// reads the next records meanwhile, and finishes the write (finish_write)
// before anything can be seen: take_records() finishes it before it returns
// or stops, and the caller before anything else it prints, reads on one
// thread, writes or ends.  A failed write is then reported on the main
// thread exactly as a write there would have reported it.
//
// The output field is packed on both threads too, over the same pieces: a
// join scans them (non-finite values, bounds, missing and differing
// values), the main thread joins the scans in piece order and works out the
// scale, and a second join packs each piece's codes into the output's
// record and decodes its values back (a density-1 field is only copied
// into its record, in one join).  Only plain, finite fields of bounded
// range are packed so; every other field, and every field while the helper
// sits out or is still writing, is packed on the main thread as one thread
// packs it, where its messages, traps and stops come as they always do.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "fieldio/io/split_field.h"
#include "fieldio/io/split_reader.h"
#include "fieldio/suite/recpk2.h"
#include "fieldio/suite/recput.h"
#include "runtime/fork_join.h"

namespace topbin::driver {

// How a record enters the chunk maximum.
enum class Fold {
  start,  // the chunk's first record: it becomes the maximum, missing values normalised
  into,   // a later record: folded into the maximum
};

// The arrays of the run, which both threads work on, each piece in its own
// points.
struct RunArrays {
  std::span<double> chunk_max;            // the running maximum
  std::span<double> record_values;        // a later record's values
  std::span<std::int64_t> record_buffer;  // label and data words
};

class TwoThreads {
 public:
  TwoThreads() = default;
  TwoThreads(const TwoThreads&) = delete;
  TwoThreads& operator=(const TwoThreads&) = delete;

  // Sets up the two-thread reading of unit 1 for a run whose first record
  // has `values` values, of which `nwds` are folded.  It is used when the
  // input is a regular file other than the output, more than one CPU is
  // available to the process, the helper thread starts, and the records are
  // large enough to be worth it; otherwise take_records() always declines.
  // Call once, after the first record.
  void plan(const RunArrays& arrays, std::int64_t values, std::int64_t nwds);

  // Reads up to `count` input fields on two threads, from field `field` on
  // (counted from 1), the first folded as `first` says and the others into
  // the maximum.  Returns how many were taken, from 0 to `count` (at most a
  // batch): they are counted as read on unit 1 and the label of the last is
  // in the record buffer.  When fewer were taken than asked for (and than a
  // batch holds), unit 1 stands at the label record of the field after
  // them, for the one-thread reader.
  [[nodiscard]] std::int64_t take_records(std::int64_t field, std::int64_t count, Fold first);

  // True when the output's writes may go to the helper: two threads read
  // this run (plan() found it worth it and the helper started).
  [[nodiscard]] bool writes_on_helper() const { return reader_.usable() && fork_.started(); }

  // The output field's range packing on both threads, over the pieces of
  // the records' points: scan_output() scans `values` (the field written
  // under `label`) in one join, and begin_split_write() packs them in
  // another and begins their write, as putfld2_begin would (see
  // fieldio/split_pack.h); a field of density 1 needs no scan (null) and is
  // copied into its record in one join.  Used only while the helper writes the output,
  // takes part in the joins and has no write pending; otherwise, and for
  // any field that is not plain and finite, scan_output() gives nothing and
  // the field is packed on this thread.
  [[nodiscard]] std::optional<fieldio::RangeScan> scan_output(std::span<const std::int64_t> label,
                                                              std::span<const double> values);
  // False, with nothing printed, when the field is declined (see
  // fieldio::putfld2_begin_split).
  [[nodiscard]] bool begin_split_write(std::int64_t nf, const fieldio::RangeScan* scan,
                                       std::span<double> g, std::span<const std::int64_t> ibuf,
                                       std::span<std::int64_t> out, std::int64_t maxpk,
                                       fieldio::FieldPut& put, fieldio::PackerMessages& messages);

  // Hands put.write() to the helper and returns at once; put must have been
  // begun (FieldPut::begin) on this thread.  The write is pending until
  // finish_write(), and until then it owns put and the buffer it writes.
  // At most one write is pending.
  void hand_off_write(fieldio::FieldPut& put);

  // Waits for the pending write, if any, and finishes it here
  // (FieldPut::finish): a failed write ends the run with the listing line,
  // message and status of a write done here.
  void finish_write();

  // The label (8 words, memory form) of record i, from 0, of those that the
  // last take_records() took; valid until the next call.
  [[nodiscard]] std::span<const std::int64_t> taken_label(std::int64_t i) const {
    return {batch_.labels[i], static_cast<std::size_t>(fieldio::kLabelWords)};
  }

 private:
  RunArrays arrays_;
  fieldio::PointSplit split_;
  fieldio::SplitReader reader_;
  fieldio::FieldBatch batch_;
  runtime::ForkJoin fork_;

  // The write handed to the helper.
  class WriteTask final : public runtime::HelperTask {
   public:
    void run_task() noexcept override { put->write(); }
    fieldio::FieldPut* put = nullptr;
  };
  WriteTask write_;
};

}  // namespace topbin::driver
