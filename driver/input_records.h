// The input field file (unit 1) of the chunk loop, record by record or in
// batches read on two threads, folded into the chunk maximum as it is read.
#pragma once

#include <cstdint>
#include <span>

#include "driver/output_fields.h"
#include "driver/two_threads.h"
#include "fieldio/io/split_reader.h"

namespace topbin::driver {

class InputRecords {
 public:
  // Reads into `arrays`, whose value arrays hold `capacity` values and
  // record buffer a label and `capacity` data words; `two` and `output`
  // must outlive this.
  InputRecords(const RunArrays& arrays, std::int64_t capacity, TwoThreads& two,
               OutputFields& output)
      : arrays_(arrays), capacity_(capacity), two_(two), output_(output) {}
  InputRecords(const InputRecords&) = delete;
  InputRecords& operator=(const InputRecords&) = delete;

  // Reads up to `count` (at least 1) records from input field `field` on
  // (counted from 1), the first folded as `first` says and the others into
  // the maximum, and returns how many: from 1 to `count`, or 0 when the
  // input ended before field `field`.  The label of the last is at the head
  // of the record buffer.  Nothing of the reads is seen before the output's
  // pending write is settled.
  //
  // The run's first field is read on this thread, its label listed and
  // checked, and the two threads planned; the run ends with xit("TOPBIN",
  // -1) when there is none, -2 when it is spectral, -3 when its grid is
  // larger than the arrays.  Every later field must hold as many values as
  // the first (one grid per run), or the run ends with xit("TOPBIN", -5).
  [[nodiscard]] std::int64_t next(std::int64_t field, std::int64_t count, Fold first);

  // The label (8 words, memory form) of record i, from 0, of those that the
  // last next() took; valid until the next call.
  [[nodiscard]] std::span<const std::int64_t> label(std::int64_t i) const;

  // The values of the first field, which every field holds.
  [[nodiscard]] std::int64_t values() const { return first_values_; }

 private:
  // Reads and folds up to `count` records on two threads into `taken`; the
  // unit is handed back to the one-thread reader at the first record not
  // taken.  Prints nothing and stops nothing: the failure to hand the unit
  // back is returned.
  [[nodiscard]] runtime::Status take_batch(std::int64_t field, std::int64_t count, Fold first,
                                           std::int64_t& taken);
  // Reads and folds one record on this thread; false at the end of the
  // input.
  bool read_one(std::int64_t field, Fold first);
  void check_first_record();
  void require_first_size(std::int64_t field) const;

  RunArrays arrays_;
  std::int64_t capacity_;
  TwoThreads& two_;
  OutputFields& output_;
  fieldio::SplitReader reader_;
  fieldio::FieldBatch batch_;
  bool from_batch_ = false;        // the last next() took a batch
  std::int64_t nwds_ = 0;          // values folded
  std::int64_t first_values_ = 0;  // values of the first record
};

}  // namespace topbin::driver
