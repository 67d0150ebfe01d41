#include "driver/two_threads.h"

#include <algorithm>

#include "driver/topbin.h"
#include "fieldio/field_limits.h"
#include "fieldio/split_field.h"
#include "runtime/descriptor_io.h"
#include "runtime/diagnostics.h"
#include "runtime/helper_thread.h"
#include "runtime/startup.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"

namespace topbin::driver {
namespace {

using fieldio::kLabelWords;
using runtime::kInputFieldUnit;

// Records handed over at once: a chunk of up to this many, or this many
// records of a longer chunk at a time.
constexpr std::int64_t kBatch = 32;

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// One batch of records, written by the main thread before it is posted;
// each thread then writes only its own entry of `done`.
struct Batch {
  std::int64_t count = 0;
  Fold first = Fold::start;
  fieldio::SplitField split[kBatch];
  std::int64_t label[kBatch][kLabelWords] = {};
  // Records of the batch that each thread read and folded its part of
  // without a trapped floating-point exception; it stops at the first that
  // fails.
  std::int64_t done[2] = {0, 0};
};

struct TwoThreads {
  bool usable = false;
  RunArrays arrays;
  std::int64_t values = 0;
  // While `owned`, the fields are read at `next` with pread and the read-ahead
  // of unit 1 is dropped; the descriptor's offset is then out of date.
  bool owned = false;
  std::int64_t next = 0;
  Batch batch;
  runtime::HelperThread helper;
};

TwoThreads& two() {
  static TwoThreads state;
  return state;
}

// Reads, decodes and folds part `part` of record i of the batch; false when
// the read failed or a trapped exception was raised (its flag is then left
// set).  Traps are masked on the calling thread.
bool do_record(const Batch& batch, std::int64_t i, int part) {
  const RunArrays& a = two().arrays;
  const fieldio::SplitField& split = batch.split[i];
  const bool start = i == 0 && batch.first == Fold::start;
  const std::span<double> target = start ? a.chunk_max : a.record_values;
  if (!fieldio::read_split_part(split, part, a.record_buffer.subspan(at(kLabelWords)), target)) {
    return false;
  }
  const fieldio::SplitRange r = fieldio::split_range(split, part);
  const std::span<double> max = a.chunk_max.subspan(at(r.first), at(r.count));
  if (start) {
    normalise_missing(max, r.count);
  } else {
    fold_maximum(max, a.record_values.subspan(at(r.first), at(r.count)), r.count);
  }
  return !runtime::trapped_flags_raised();
}

void do_part(Batch& batch, int part) {
  std::int64_t i = 0;
  while (i < batch.count && do_record(batch, i, part)) ++i;
  batch.done[part] = i;
}

void helper_part(void* batch) { do_part(*static_cast<Batch*>(batch), 1); }

// Leaves unit 1 standing at `offset`, the start of the first field not
// taken, for the one-thread reader.
void give_back(runtime::DescriptorReader& reader, std::int64_t offset) {
  TwoThreads& s = two();
  if (!s.owned) return;
  s.owned = false;
  if (!reader.seek(offset)) runtime::stream_failure(kInputFieldUnit, "cannot position");
}

}  // namespace

void plan_two_threads(const RunArrays& arrays, std::int64_t values, std::int64_t nwds) {
  TwoThreads& s = two();
  s.arrays = arrays;
  s.values = values;
  // Folding covers the values decoded, each thread its own part of both.
  // Reading a file that the run also writes must see each byte when the
  // one-thread reader would: not split.
  s.usable =
      values >= fieldio::kSplitMinValues && nwds == values &&
      at(values) <= arrays.chunk_max.size() && at(values) <= arrays.record_values.size() &&
      runtime::unit_is_regular(kInputFieldUnit) &&
      !runtime::unit_is_file(runtime::kOutputFieldUnit, runtime::unit_file_name(kInputFieldUnit)) &&
      runtime::available_cpus() >= 2;
}

std::int64_t take_records(std::int64_t field, std::int64_t count, Fold first) {
  TwoThreads& s = two();
  if (!s.usable || count < 1) return 0;
  runtime::DescriptorReader& reader = runtime::binary_reader(kInputFieldUnit);
  const std::int64_t start = s.owned ? s.next : reader.offset();
  if (start < 0) return 0;
  const std::int64_t room = static_cast<std::int64_t>(s.arrays.record_buffer.size()) - kLabelWords;

  // The records that frame as expected, up to the first that does not.
  Batch& batch = s.batch;
  batch.first = first;
  batch.count = 0;
  std::int64_t offset = start;
  const std::int64_t wanted = std::min(count, kBatch);
  while (batch.count < wanted &&
         fieldio::plan_split_field(reader.fd(), offset, s.values, room, batch.label[batch.count],
                                   batch.split[batch.count])) {
    offset = batch.split[batch.count].end_offset;
    ++batch.count;
  }
  if (batch.count == 0 || !s.helper.start()) {
    if (batch.count > 0) s.usable = false;
    give_back(reader, start);
    return 0;
  }
  // From here the fields are read where `next` says; what the reader holds
  // read ahead is not used.
  if (!s.owned) {
    reader.drop();
    s.owned = true;
  }
  // Traps are masked while the batch is read; a trap that one thread would
  // take strikes when the record is redone.
  runtime::set_trap_field(runtime::TrapField::input, field);
  s.helper.post(&helper_part, &batch);
  {
    runtime::MaskedFpTraps masked;
    do_part(batch, 0);
  }
  s.helper.wait();

  const std::int64_t taken = std::min(batch.done[0], batch.done[1]);
  if (taken > 0) {
    std::copy_n(batch.label[taken - 1], kLabelWords, s.arrays.record_buffer.begin());
    s.next = batch.split[taken - 1].end_offset;
    runtime::record_count(kInputFieldUnit) += 2 * taken;
  }
  // A record that does not frame as expected, a trapped exception, a
  // refused read or a file that changed: the one-thread reader takes the
  // record from its start, where the trap fires and faults are reported as
  // they would be.
  if (taken < wanted) give_back(reader, taken > 0 ? s.next : start);
  return taken;
}

std::span<const std::int64_t> taken_label(std::int64_t i) { return two().batch.label[at(i)]; }

}  // namespace topbin::driver
