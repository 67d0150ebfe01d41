#include "driver/topbin.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "cmdline/jclpnt.h"
#include "driver/cards.h"
#include "driver/mixed_chunk.h"
#include "driver/two_threads.h"
#include "driver/usage.h"
#include "fieldio/format/field_room.h"
#include "fieldio/format/label.h"
#include "fieldio/suite/getfld2.h"
#include "fieldio/suite/label_fields.h"
#include "fieldio/suite/lblchk.h"
#include "fieldio/suite/prtlab.h"
#include "fieldio/suite/putfld2.h"
#include "fieldio/suite/recget.h"
#include "fieldio/suite/recpk2.h"
#include "runtime/diagnostics.h"
#include "runtime/format.h"
#include "runtime/run_array.h"
#include "runtime/startup.h"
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

// The run's buffers, allocated once before the first record is read and
// sized from its label (see size_arrays): the running maximum of the chunk
// (the field written), the record just read, and the label-and-data buffer
// handed to the reader and writer.  `capacity` values each, and a label.
//
// When the helper thread writes the output, the output has a record buffer
// of its own, as large as the record buffer and allocated once, at the
// first field written: the main thread packs a field into it, the helper
// then owns it while it writes the field, and the main thread again once it
// has waited for that write (see ChunkLoop::close_chunk).  The other arrays
// stay with the main thread and the pieces of its joins meanwhile.
struct Run {
  runtime::RunArray<double> chunk_max_array;
  runtime::RunArray<double> record_values_array;
  runtime::RunArray<std::int64_t> record_buffer_array;
  runtime::RunArray<std::int64_t> output_buffer_array;
  std::int64_t capacity = 0;
  std::span<double> chunk_max;
  std::span<double> record_values;
  std::span<std::int64_t> record_buffer;
  std::span<std::int64_t> output_buffer;  // empty until allocated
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

std::string input_name() { return std::string(runtime::unit_file_name(kInputFieldUnit)); }

// Sizes the arrays for the input's first field: kMaxValues values, or as
// many as a larger first field holds.  Fields of other sizes are refused
// later (one grid per run), so the arrays never grow.
void size_arrays(Run& run) {
  run.capacity = fieldio::first_field_room(runtime::binary_reader(kInputFieldUnit));
  if (!run.chunk_max_array.allocate(run.capacity) ||
      !run.record_values_array.allocate(run.capacity) ||
      !run.record_buffer_array.allocate(fieldio::kLabelWords + run.capacity)) {
    const int err = errno;
    runtime::xit("TOPBIN", -6,
                 "the first field of " + input_name() + " holds " + std::to_string(run.capacity) +
                     " values, and arrays for them cannot be allocated: " + std::strerror(err));
  }
  run.chunk_max = run.chunk_max_array.span();
  run.record_values = run.record_values_array.span();
  run.record_buffer = run.record_buffer_array.span();
}

// The values a record's label gives: dim1 x dim2, doubled for the complex
// kinds, 10 for a superlabel.  The label has been sized by the reader already.
std::int64_t label_values(const Run& run) {
  std::int64_t len = 0, values = 0, npack = 0;
  fieldio::lblchk(len, values, npack, run.record_buffer);
  return values;
}

// One grid per run: a record of another size than the first would be folded
// over points it does not have, or leave points unfolded.
void require_first_size(const Run& run, std::int64_t field, std::int64_t first_values) {
  const std::int64_t values = label_values(run);
  if (values == first_values) return;
  fieldio::prtlab(run.record_buffer);
  std::string line = "0***ERROR: INPUT FIELD ";
  line += std::to_string(field) + " HOLDS " + std::to_string(values) + " VALUES, THE FIRST FIELD " +
          std::to_string(first_values);
  runtime::write_line(kListingUnit, line);
  runtime::xit("TOPBIN", -5,
               "field " + std::to_string(field) + " of " + input_name() + " holds " +
                   std::to_string(values) + " values where the first field holds " +
                   std::to_string(first_values) + "; a run takes one grid");
}

// Reads input field `field` (counted from 1): its label into the record
// buffer and its values into `array`.  False at the end of the input.
bool read_next(const Run& run, std::span<double> array, std::int64_t field) {
  runtime::set_trap_field(runtime::TrapField::input, field);
  const runtime::Status verdict =
      fieldio::getfld2(kInputFieldUnit, array, fieldio::kAny, fieldio::kAny, fieldio::kAny,
                       fieldio::kAny, run.record_buffer, run.capacity);
  fieldio::stop_if_damaged(verdict, kInputFieldUnit, "TOPBIN");
  return verdict.ok();
}

// Range packing spans the field's smallest to largest value, so a field with
// missing points (1.E38) and differing present values keeps none of them at
// density 2 or more.  The file format requires it to be written so; the
// user hears of it once.  True when the warning was given.
bool warn_lost_values(const Run& run, std::int64_t field, std::int64_t values,
                      const std::optional<fieldio::RangeScan>& scan) {
  const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(values, 0, run.capacity));
  const std::span<const std::int64_t> label(run.record_buffer);
  // A scan of the field, when the two threads made one, holds the answer.
  const bool loses = scan ? fieldio::range_packing_loses_values(label, *scan)
                          : fieldio::range_packing_loses_values(
                                label, std::span<const double>(run.chunk_max.first(count)));
  if (!loses) return false;
  runtime::warn(
      "warning: output field " + std::to_string(field) +
      " holds missing points, so range packing at density " +
      std::to_string(std::min<std::int64_t>(std::abs(run.record_buffer[fieldio::kDensity]), 4)) +
      " turns its present values into about the smallest of them; keep fields with "
      "missing points at density 1");
  return true;
}

struct Counts {
  std::int64_t nin = 0;   // records read
  std::int64_t nout = 0;  // fields written
};

// The walk over the input, chunk by chunk: each chunk is opened with its
// first record, extended to its length and closed by writing its maximum.
class ChunkLoop {
 public:
  ChunkLoop(Run& run, const ChunkCards& cards) : run_(run), cards_(cards) {}

  // Walks the input until it ends, writing one field per chunk.  The
  // helper thread, if any, has ended when this returns.
  Counts walk();

 private:
  // Opens the next chunk of `length` records with its first record, and
  // with the records after it when they are read on two threads; `nr` is
  // set to the records it holds.  False when the input ended at a chunk
  // boundary.
  bool open_chunk(std::int64_t length, std::int64_t& nr);
  // The run's first record: listed, checked, and the two threads planned.
  void check_first_record();
  // Reads and folds records until the chunk holds `length` of them.  False
  // when the input ended inside the chunk, which has then been written or
  // skipped as the cards say.
  bool extend_chunk(std::int64_t length, std::int64_t& nr);
  // Writes the chunk's maximum as the next output field, or hands its
  // write to the helper (see write_on_helper).
  void close_chunk();
  // True when the output's fields are written on the helper thread: two
  // threads are in use, the output is a regular file (the termination
  // signals may then wait for a whole field), and its buffer could be had.
  // Decided at the first field written.
  bool write_on_helper();
  // Waits for the field handed to the helper, if any, and reports its
  // failure as a write here would.
  void finish_write() { two_.finish_write(); }
  // Notes the names and levels of the `count` records that take_records
  // took; the first of them opens the chunk when `opens`.
  void note_taken(std::int64_t count, bool opens);

  Run& run_;
  const ChunkCards& cards_;
  Counts c_;
  // The field being written; declared before two_, whose end waits for the
  // helper's last write.
  fieldio::FieldPut put_;
  enum class Overlap { undecided, yes, no };
  Overlap overlap_ = Overlap::undecided;
  TwoThreads two_;
  std::int64_t nwds_ = 0;          // values folded
  std::int64_t first_values_ = 0;  // values of the first record
  MixedChunk chunk_;
  bool warned_packing_ = false;
  bool warned_mixed_ = false;
  fieldio::PackerMessages packer_messages_;
};

Counts ChunkLoop::walk() {
  std::int64_t ir = 0;
  for (;;) {
    // The lengths in use come in a cycle; with none in use the first table
    // entry (0) serves, which makes one-record chunks.  A length below 2
    // makes a chunk of one record.
    ++ir;
    if (ir > cards_.in_use) ir = 1;
    const std::int64_t length = cards_.lengths[ir - 1];
    std::int64_t nr = 0;
    if (!open_chunk(length, nr) || !extend_chunk(length, nr)) {
      // The last field is whole (or reported) before the run's end is
      // printed and the output cut after it.
      finish_write();
      return c_;
    }
    close_chunk();
  }
}

bool ChunkLoop::open_chunk(std::int64_t length, std::int64_t& nr) {
  // After the first record, whose checks and sizes follow, records may be
  // read, checked and folded on two threads.
  if (c_.nin > 0) {
    nr = two_.take_records(c_.nin + 1, std::max<std::int64_t>(length, 1), Fold::start);
  }
  note_taken(nr, /*opens=*/true);
  c_.nin += nr;
  if (nr > 0) return true;
  // The reader on one thread may print or stop.
  finish_write();
  if (!read_next(run_, run_.chunk_max, c_.nin + 1)) {
    if (c_.nin == 0) {
      runtime::xit("TOPBIN", -1, "the input field file " + input_name() + " holds no field");
    }
    return false;  // the input ended at a chunk boundary
  }
  ++c_.nin;
  nr = 1;
  if (c_.nin == 1) {
    check_first_record();
  } else {
    require_first_size(run_, c_.nin, first_values_);
  }
  normalise_missing(run_.chunk_max, nwds_);
  chunk_.start(run_.record_buffer);
  return true;
}

void ChunkLoop::check_first_record() {
  const std::span<std::int64_t> label = run_.record_buffer;
  fieldio::prtlab(label);
  const bool overflow =
      __builtin_mul_overflow(label[fieldio::kDim1], label[fieldio::kDim2], &nwds_);
  if (fieldio::is_spectral_kind(label[fieldio::kKind]) ||
      fieldio::is_fourier_kind(label[fieldio::kKind])) {
    runtime::xit("TOPBIN", -2,
                 "the first field of " + input_name() +
                     " is spectral (SPEC or FOUR); its complex values cannot be folded");
  }
  // The arrays hold `capacity` values; a larger grid cannot be folded.
  if (overflow || nwds_ > run_.capacity) {
    runtime::write_line(kListingUnit,
                        fieldio::too_small_line(label, " ARRAY IS TOO SMALL", run_.capacity));
    runtime::xit("TOPBIN", -3,
                 "the first field's grid is larger than the " + std::to_string(run_.capacity) +
                     " values the arrays hold");
  }
  first_values_ = label_values(run_);
  // A superlabel holds 10 values whatever its dimensions: no more are
  // folded than a record holds.
  nwds_ = std::min(nwds_, first_values_);
  two_.plan({run_.chunk_max, run_.record_values, run_.record_buffer}, first_values_, nwds_);
}

bool ChunkLoop::extend_chunk(std::int64_t length, std::int64_t& nr) {
  while (nr < length) {
    const std::int64_t taken = two_.take_records(c_.nin + 1, length - nr, Fold::into);
    note_taken(taken, /*opens=*/false);
    c_.nin += taken;
    nr += taken;
    if (taken > 0) continue;
    finish_write();
    if (!read_next(run_, run_.record_values, c_.nin + 1)) {
      runtime::ListLine(kListingUnit)
          .text("***WARNING: LAST CHUNK IS INCOMPLETE: NR=")
          .integer(nr)
          .end();
      if (truth(cards_.complete)) {
        runtime::ListLine(kListingUnit).text("***WARNING: SKIP IT.").end();
      } else {
        close_chunk();
      }
      return false;
    }
    ++c_.nin;
    ++nr;
    require_first_size(run_, c_.nin, first_values_);
    chunk_.add(run_.record_buffer);
    fold_maximum(run_.chunk_max, run_.record_values, nwds_);
  }
  return true;
}

void ChunkLoop::close_chunk() {
  // One field at a time: the one before is whole (or reported) first.
  finish_write();
  runtime::set_trap_field(runtime::TrapField::output, c_.nout + 1);
  if (!warned_mixed_ && chunk_.mixed()) {
    runtime::warn(chunk_.warning(c_.nout + 1));
    warned_mixed_ = true;
  }
  // With the helper writing, the field is scanned, and then packed, by
  // pieces on both threads when it is plain and finite (the scan covers the
  // first_values_ points the warning looks at; density 1 needs no scan and
  // is copied by pieces); anything else is packed here, where a trap or a stop of the packer
  // strikes as on one thread.
  const bool on_helper = write_on_helper();
  std::optional<fieldio::RangeScan> scan;
  if (on_helper) scan = two_.scan_output(run_.record_buffer, run_.chunk_max);
  if (!warned_packing_) {
    warned_packing_ = warn_lost_values(run_, c_.nout + 1, first_values_, scan);
  }
  if (on_helper) {
    // Only the write goes to the helper, which owns the output buffer
    // until finish_write().  The main thread keeps the termination signals
    // blocked from here until it has waited for the write (begun by
    // putfld2_begin, let through by FieldPut::finish), so that their
    // handler, which runs on the main thread, always finds the output
    // ending at a whole field; a signal is then delivered at most one batch
    // of records late.
    if (!two_.begin_split_write(kOutputFieldUnit, scan ? &*scan : nullptr, run_.chunk_max,
                                run_.record_buffer, run_.output_buffer, run_.capacity, put_,
                                packer_messages_)) {
      fieldio::putfld2_begin(kOutputFieldUnit, run_.chunk_max, run_.record_buffer,
                             run_.output_buffer, run_.capacity, put_, packer_messages_);
    }
    two_.hand_off_write(put_);
  } else {
    fieldio::putfld2(kOutputFieldUnit, run_.chunk_max, run_.record_buffer, run_.capacity,
                     packer_messages_);
  }
  ++c_.nout;
}

bool ChunkLoop::write_on_helper() {
  if (overlap_ == Overlap::undecided) {
    // A buffer that cannot be had leaves the writes on the main thread,
    // where they need none: nothing of the run changes.
    overlap_ = two_.writes_on_helper() && runtime::unit_is_regular(kOutputFieldUnit) &&
                       run_.output_buffer_array.allocate(fieldio::kLabelWords + run_.capacity)
                   ? Overlap::yes
                   : Overlap::no;
    if (overlap_ == Overlap::yes) run_.output_buffer = run_.output_buffer_array.span();
  }
  return overlap_ == Overlap::yes;
}

void ChunkLoop::note_taken(std::int64_t count, bool opens) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (i == 0 && opens) {
      chunk_.start(two_.taken_label(i));
    } else {
      chunk_.add(two_.taken_label(i));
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
  cmdline::jclpnt(nf, unit_list, {field_files, usage.substr(0, usage.find('\n'))});
  runtime::rewind_unit(kInputFieldUnit);
  runtime::rewind_unit(kOutputFieldUnit);

  static ChunkCards cards;
  read_cards(cards);
  Run run;
  size_arrays(run);

  const Counts counts = ChunkLoop(run, cards).walk();
  fieldio::prtlab(run.record_buffer);
  print_counts(counts.nin, counts.nout);
  // The output holds exactly this run's fields, none if it wrote none.
  runtime::truncate_here(kOutputFieldUnit);
  runtime::xit("TOPBIN", 0);
}

}  // namespace topbin::driver
