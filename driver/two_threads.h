// The chunk loop's records on two cores: the main thread and a helper each
// read, decode and fold their own part of a record's points, straight from
// the input file, so that no value passes from one core to the other.
//
// The records of a chunk go to the helper as one batch, so that the threads
// meet once a chunk rather than once a record.
//
// What a run shows is what one thread gives.  A record is taken here only
// when it is plain (see plan_split_field) and both parts are read and folded
// without a trapped floating-point exception; in every other case the input
// is left where the one-thread reader expects the record, and that reader
// reads it (again) and reports whatever it finds, at the same record with
// the same lines.  The fold is idempotent and its order does not matter (the
// larger present value wins, a missing value never does), so records redone
// that way from a partly folded maximum give the same maximum.
#pragma once

#include <cstdint>
#include <span>

namespace topbin::driver {

// How a record enters the chunk maximum.
enum class Fold {
  start,  // the chunk's first record: it becomes the maximum, missing values normalised
  into,   // a later record: folded into the maximum
};

// The arrays of the run, which both threads work on, each in its own part.
struct RunArrays {
  std::span<double> chunk_max;            // the running maximum
  std::span<double> record_values;        // a later record's values
  std::span<std::int64_t> record_buffer;  // label and data words
};

// Sets up the two-thread reading of unit 1 for a run whose first record has
// `values` values, of which `nwds` are folded.  It is used when the input is
// a regular file other than the output, more than one CPU is available to
// the process, and the records are large enough to be worth it; otherwise
// take_record() always declines.  Call once, after the first record.
void plan_two_threads(const RunArrays& arrays, std::int64_t values, std::int64_t nwds);

// Reads up to `count` input fields on two threads, from field `field` on
// (counted from 1), the first folded as `first` says and the others into the
// maximum.  Returns how many were taken, from 0 to `count` (at most a
// batch): they are counted as read on unit 1 and the label of the last is in
// the record buffer.  When fewer were taken than asked for (and than a batch
// holds), unit 1 stands at the label record of the field after them, for the
// one-thread reader.
std::int64_t take_records(std::int64_t field, std::int64_t count, Fold first);

// The label (8 words, memory form) of record i, from 0, of those that the
// last take_records() took; valid until the next call.
std::span<const std::int64_t> taken_label(std::int64_t i);

}  // namespace topbin::driver
