// The chunk loop's records on two cores: the main thread and a helper each
// read, decode and fold their own part of a record's points, straight from
// the input file, so that no value passes from one core to the other.
//
// What a run shows is what one thread gives.  A record is taken here only
// when it is plain (see plan_split_field) and both parts are read and folded
// without a trapped floating-point exception; in every other case the input
// is left where the one-thread reader expects the record, and that reader
// reads it (again) and reports whatever it finds, at the same record with
// the same lines.  Folding is idempotent, so a record redone that way from a
// partly folded maximum gives the same maximum.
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

// Reads input field `field` (counted from 1) on two threads and folds it as
// `fold` says; its label is then in the record buffer and the field counted
// as read on unit 1.  False when it was not taken: unit 1 then stands at the
// field's label record, for the one-thread reader.
bool take_record(std::int64_t field, Fold fold);

}  // namespace topbin::driver
