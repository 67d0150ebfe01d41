#include "driver/topbin.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "cmdline/jclpnt.h"
#include "driver/cards.h"
#include "driver/input_records.h"
#include "driver/mixed_chunk.h"
#include "driver/output_fields.h"
#include "driver/two_threads.h"
#include "driver/usage.h"
#include "fieldio/format/field_room.h"
#include "fieldio/suite/prtlab.h"
#include "runtime/format.h"
#include "runtime/run_array.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "runtime/vector_clones.h"
#include "runtime/xit.h"

namespace topbin::driver {
namespace {

using runtime::kCardUnit;
using runtime::kInputFieldUnit;
using runtime::kListingUnit;
using runtime::kOutputFieldUnit;

// The run's arrays, allocated once before the first record is read and
// sized from its label (see allocate): the running maximum of the chunk
// (the field written), the record just read, and the label-and-data buffer
// handed to the reader and writer; `capacity` values each, and a label.
struct Run {
  std::int64_t capacity = 0;
  runtime::RunArray<double> chunk_max;
  runtime::RunArray<double> record_values;
  runtime::RunArray<std::int64_t> record_buffer;

  RunArrays arrays() const {
    return {chunk_max.span(), record_values.span(), record_buffer.span()};
  }
};

void print_counts(std::int64_t nin, std::int64_t nout) {
  std::string first = "0";
  runtime::append_int(first, nin, 10);
  first += " RECORD(S) PROCESSED.";
  std::string second = "0";
  runtime::append_int(second, nout, 10);
  second += " RECORD(S) WRITTEN OUT.";
  runtime::write_line(kListingUnit, first);
  runtime::write_line(kListingUnit, second);
}

// Sizes the arrays for the input's first field: kMaxValues values, or as
// many as a larger first field holds.  Fields of other sizes are refused
// later (one grid per run), so the arrays never grow.
void allocate(Run& run) {
  run.capacity = fieldio::first_field_room(runtime::binary_reader(kInputFieldUnit));
  runtime::Status had = run.chunk_max.allocate(run.capacity);
  if (had.ok()) had = run.record_values.allocate(run.capacity);
  if (had.ok()) had = run.record_buffer.allocate(fieldio::kLabelWords + run.capacity);
  if (!had.ok()) {
    runtime::xit("TOPBIN", -6,
                 "the first field of " + std::string(runtime::unit_file_name(kInputFieldUnit)) +
                     " holds " + std::to_string(run.capacity) +
                     " values, and arrays for them cannot be allocated: " +
                     std::strerror(had.error()));
  }
}

struct Counts {
  std::int64_t nin = 0;   // records read
  std::int64_t nout = 0;  // fields written
};

// The walk over the input, chunk by chunk: each chunk is opened with its
// first record, extended to its length and closed by writing its maximum.
class ChunkLoop {
 public:
  ChunkLoop(const Run& run, const ChunkCards& cards)
      : cards_(cards),
        arrays_(run.arrays()),
        output_(run.capacity, two_),
        input_(arrays_, run.capacity, two_, output_) {}

  // Walks the input until it ends, writing one field per chunk; the last
  // field is whole (or reported) when this returns.
  Counts walk();

 private:
  // One chunk of `length` records (one when the length is below 2); false
  // when the input ended at or inside it.
  bool chunk(std::int64_t length);
  // Notes the names and levels of the `count` records that the input took;
  // the first of them opens the chunk when `opens`.
  void note_taken(std::int64_t count, bool opens);

  const ChunkCards& cards_;
  const RunArrays arrays_;
  // The input and the output share the helper thread, which ends with them.
  TwoThreads two_;
  OutputFields output_;
  InputRecords input_;
  MixedChunk mixed_;
  Counts c_;
};

Counts ChunkLoop::walk() {
  // The lengths in use come in a cycle; with none in use the first table
  // entry (0) serves, which makes one-record chunks.
  for (std::int64_t ir = 1;; ++ir) {
    if (ir > cards_.in_use) ir = 1;
    if (!chunk(cards_.lengths[ir - 1])) break;
  }
  // The last field is whole (or reported) before the run's end is printed
  // and the output cut after it.
  output_.settle();
  return c_;
}

bool ChunkLoop::chunk(std::int64_t length) {
  const std::int64_t want = std::max<std::int64_t>(length, 1);
  std::int64_t nr = 0;
  while (nr < want) {
    const std::int64_t taken =
        input_.next(c_.nin + 1, want - nr, nr == 0 ? Fold::start : Fold::into);
    if (taken == 0) break;
    note_taken(taken, nr == 0);
    c_.nin += taken;
    nr += taken;
  }
  if (nr == 0) return false;  // the input ended at a chunk boundary
  if (nr < want) {
    runtime::ListLine(kListingUnit)
        .text("***WARNING: LAST CHUNK IS INCOMPLETE: NR=")
        .integer(nr)
        .end();
    if (truth(cards_.complete)) {
      runtime::ListLine(kListingUnit).text("***WARNING: SKIP IT.").end();
      return false;
    }
  }
  output_.write(c_.nout + 1, arrays_.chunk_max, arrays_.record_buffer, input_.values(), mixed_);
  ++c_.nout;
  return nr == want;
}

void ChunkLoop::note_taken(std::int64_t count, bool opens) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (i == 0 && opens) {
      mixed_.start(input_.label(i));
    } else {
      mixed_.add(input_.label(i));
    }
  }
}

}  // namespace

TOPBIN_WIDE_VECTOR_CLONES
void normalise_missing(std::span<double> max, std::int64_t nwds) {
  double* bv = max.data();
  for (std::int64_t i = 0; i < nwds; ++i) {
    const double bi = bv[i];
    bv[i] = fieldio::is_missing(bi) ? kSpval : bi;
  }
}

// Written without branches so that the compiler can vectorise it.  Every
// comparison is evaluated for every point; that adds no floating-point
// exception: a NaN in the record trips the first comparison either way, and
// the maximum holds no NaN (its first record went through the same test in
// normalise_missing).
TOPBIN_WIDE_VECTOR_CLONES
void fold_maximum(std::span<double> max, std::span<const double> record, std::int64_t nwds) {
  double* bv = max.data();
  const double* av = record.data();
  for (std::int64_t i = 0; i < nwds; ++i) {
    const double ai = av[i];
    const double bi = bv[i];
    const bool a_present = std::fabs(ai - kSpval) > kSpvalt;
    const bool b_missing = fieldio::is_missing(bi);
    const bool a_larger = ai > bi;
    bv[i] = (a_present & (b_missing | a_larger)) ? ai : bi;
  }
}

void topbin() {
  std::int64_t nf = 4;
  const std::int64_t unit_list[] = {kInputFieldUnit, kOutputFieldUnit, kCardUnit, kListingUnit};
  // Without both field files the run could only fail later, after the card
  // capture had used up this program's cards in the job's deck.
  const cmdline::RequiredUnit field_files[] = {
      {kInputFieldUnit, "input field file", cmdline::FileUse::read},
      {kOutputFieldUnit, "output field file", cmdline::FileUse::write}};
  const std::string_view usage = usage_text();
  // The binder's records and the machine model, for the whole run.
  cmdline::RunState run_state;
  cmdline::jclpnt(run_state, nf, unit_list, {field_files, usage.substr(0, usage.find('\n'))});
  runtime::rewind_unit(kInputFieldUnit);
  runtime::rewind_unit(kOutputFieldUnit);

  ChunkCards cards;
  read_cards(cards);
  Run run;
  allocate(run);

  // The loop's threads end with it, before the run's end is printed.
  const Counts counts = ChunkLoop(run, cards).walk();
  fieldio::prtlab(run.record_buffer.span());
  print_counts(counts.nin, counts.nout);
  // The output holds exactly this run's fields, none if it wrote none.
  runtime::truncate_here(kOutputFieldUnit);
  runtime::xit("TOPBIN", 0);
}

}  // namespace topbin::driver
