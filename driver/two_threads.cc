#include "driver/two_threads.h"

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

using runtime::kInputFieldUnit;

// One record's work, written by the main thread before it is posted; each
// thread then writes only its own entry of `read`.
struct Job {
  fieldio::SplitField split;
  Fold fold = Fold::start;
  bool read[2] = {false, false};
};

struct TwoThreads {
  bool usable = false;
  RunArrays arrays;
  std::int64_t values = 0;
  // While `owned`, the fields are read at `next` with pread and the read-ahead
  // of unit 1 is dropped; the descriptor's offset is then out of date.
  bool owned = false;
  std::int64_t next = 0;
  Job job;
  runtime::HelperThread helper;
};

TwoThreads& two() {
  static TwoThreads state;
  return state;
}

// Reads, decodes and folds part `part` of the job's record.
void do_part(Job& job, int part) {
  const RunArrays& a = two().arrays;
  const std::span<double> target = job.fold == Fold::start ? a.chunk_max : a.record_values;
  job.read[part] = fieldio::read_split_part(
      job.split, part, a.record_buffer.subspan(static_cast<std::size_t>(fieldio::kLabelWords)),
      target);
  if (!job.read[part]) return;
  const fieldio::SplitRange r = fieldio::split_range(job.split, part);
  const auto first = static_cast<std::size_t>(r.first);
  const auto count = static_cast<std::size_t>(r.count);
  const std::span<double> max = a.chunk_max.subspan(first, count);
  if (job.fold == Fold::start) {
    normalise_missing(max, r.count);
  } else {
    fold_maximum(max, a.record_values.subspan(first, count), r.count);
  }
}

void helper_part(void* job) { do_part(*static_cast<Job*>(job), 1); }

// Leaves unit 1 standing at `offset`, the start of the field not taken, for
// the one-thread reader.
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
      static_cast<std::size_t>(values) <= arrays.chunk_max.size() &&
      static_cast<std::size_t>(values) <= arrays.record_values.size() &&
      runtime::unit_is_regular(kInputFieldUnit) &&
      !runtime::unit_is_file(runtime::kOutputFieldUnit, runtime::unit_file_name(kInputFieldUnit)) &&
      runtime::available_cpus() >= 2;
}

bool take_record(std::int64_t field, Fold fold) {
  TwoThreads& s = two();
  if (!s.usable) return false;
  runtime::DescriptorReader& reader = runtime::binary_reader(kInputFieldUnit);
  std::int64_t offset = s.next;
  if (!s.owned) {
    offset = reader.offset();
    if (offset < 0) return false;
  }
  const std::int64_t room =
      static_cast<std::int64_t>(s.arrays.record_buffer.size()) - fieldio::kLabelWords;
  if (!fieldio::plan_split_field(
          reader.fd(), offset, s.values, room,
          s.arrays.record_buffer.first(static_cast<std::size_t>(fieldio::kLabelWords)),
          s.job.split)) {
    give_back(reader, offset);
    return false;
  }
  if (!s.helper.start()) {
    s.usable = false;
    give_back(reader, offset);
    return false;
  }
  // From here the fields are read where `next` says; what the reader holds
  // read ahead is not used.
  if (!s.owned) {
    reader.drop();
    s.owned = true;
  }
  runtime::set_trap_field(runtime::TrapField::input, field);
  s.job.fold = fold;
  s.helper.post(&helper_part, &s.job);
  bool raised = false;
  {
    runtime::MaskedFpTraps masked;
    do_part(s.job, 0);
    raised = masked.raised();
  }
  const bool helper_raised = s.helper.wait();
  // A trapped exception, a refused read or a file that changed: the record
  // is redone by the one-thread reader, where the trap fires and faults are
  // reported as they would be.
  if (raised || helper_raised || !s.job.read[0] || !s.job.read[1]) {
    give_back(reader, offset);
    return false;
  }
  s.next = s.job.split.end_offset;
  runtime::record_count(kInputFieldUnit) += 2;
  return true;
}

}  // namespace topbin::driver
