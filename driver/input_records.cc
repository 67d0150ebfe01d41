#include "driver/input_records.h"

#include <algorithm>
#include <string>

#include "driver/topbin.h"
#include "fieldio/format/layout.h"
#include "fieldio/suite/getfld2.h"
#include "fieldio/format/label.h"
#include "fieldio/suite/label_fields.h"
#include "fieldio/suite/prtlab.h"
#include "fieldio/suite/recget.h"
#include "runtime/diagnostics.h"
#include "runtime/masked_fp_traps.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "runtime/unchecked_size.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::driver {
namespace {

using fieldio::kLabelWords;
using runtime::kInputFieldUnit;
using runtime::kListingUnit;
using runtime::unchecked_size;

std::string input_name() { return std::string(runtime::unit_file_name(kInputFieldUnit)); }

// The values a record's label gives: dim1 x dim2, doubled for the complex
// kinds, 10 for a superlabel.  The label has been sized by the reader
// already, so its shape is known to be sound.
std::int64_t label_values(std::span<const std::int64_t> label) {
  return fieldio::record_shape(label).value().values;
}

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
                                   target)
             .ok()) {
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

std::int64_t InputRecords::next(std::int64_t field, std::int64_t count, Fold first) {
  // The run's first field, whose checks and sizes follow, is read on this
  // thread; later ones may be read on two.
  std::int64_t taken = 0;
  const runtime::Status given =
      field > 1 ? take_batch(field, count, first, taken) : runtime::Status();
  // The field written meanwhile is whole (or reported) before this run can
  // print, stop or read on one thread, as it is on one thread, where it was
  // written before these records were read.
  output_.settle();
  if (!given.ok()) runtime::stream_failure(kInputFieldUnit, given.reason());
  from_batch_ = taken > 0;
  if (taken > 0) return taken;
  return read_one(field, first) ? 1 : 0;
}

std::span<const std::int64_t> InputRecords::label(std::int64_t i) const {
  if (!from_batch_) return arrays_.record_buffer.first(unchecked_size(kLabelWords));
  return {batch_.labels[i], unchecked_size(kLabelWords)};
}

runtime::Status InputRecords::take_batch(std::int64_t field, std::int64_t count, Fold first,
                                         std::int64_t& taken) {
  if (reader_.usable() && !two_.helper_joins_next()) {
    // The helper sits out: the one-thread reader reads this record, in one
    // read where the pieces would take several.
    two_.fork().pass_join();
    return reader_.hand_back();
  }
  if (reader_.frame(count, batch_) > 0) {
    // Traps are masked while the batch is read; a trap that a piece would
    // take strikes when the record is redone.
    runtime::set_trap_field(runtime::TrapField::input, field);
    BatchFold work(arrays_, two_.split(), batch_, first);
    (void)two_.fork().run(work, two_.split().pieces());
    taken = work.records_done();
  }
  return reader_.take(batch_, taken, arrays_.record_buffer);
}

bool InputRecords::read_one(std::int64_t field, Fold first) {
  const bool start = first == Fold::start;
  runtime::set_trap_field(runtime::TrapField::input, field);
  const runtime::Status verdict = fieldio::getfld2(
      kInputFieldUnit, start ? arrays_.chunk_max : arrays_.record_values, fieldio::kAny,
      fieldio::kAny, fieldio::kAny, fieldio::kAny, arrays_.record_buffer, capacity_);
  fieldio::stop_if_damaged(verdict, kInputFieldUnit, "TOPBIN");
  if (!verdict.ok()) {
    if (field == 1) {
      runtime::xit("TOPBIN", -1, "the input field file " + input_name() + " holds no field");
    }
    return false;
  }
  if (field == 1) {
    check_first_record();
  } else {
    require_first_size(field);
  }
  if (start) {
    normalise_missing(arrays_.chunk_max, nwds_);
  } else {
    fold_maximum(arrays_.chunk_max, arrays_.record_values, nwds_);
  }
  return true;
}

void InputRecords::check_first_record() {
  const std::span<const std::int64_t> label = arrays_.record_buffer;
  fieldio::prtlab(arrays_.record_buffer);
  const runtime::Result<std::int64_t> points = fieldio::grid_points(label);
  if (fieldio::is_spectral_kind(label[fieldio::kKind]) ||
      fieldio::is_fourier_kind(label[fieldio::kKind])) {
    runtime::xit("TOPBIN", -2,
                 "the first field of " + input_name() +
                     " is spectral (SPEC or FOUR); its complex values cannot be folded");
  }
  // The arrays hold `capacity` values; a larger grid cannot be folded.
  if (!points.ok() || points.value() > capacity_) {
    runtime::write_line(kListingUnit,
                        fieldio::too_small_line(label, " ARRAY IS TOO SMALL", capacity_));
    runtime::xit("TOPBIN", -3,
                 "the first field's grid is larger than the " + std::to_string(capacity_) +
                     " values the arrays hold");
  }
  first_values_ = label_values(label);
  // A superlabel holds 10 values whatever its dimensions: no more are
  // folded than a record holds.
  nwds_ = std::min(points.value(), first_values_);
  two_.plan(arrays_, first_values_, nwds_, reader_);
}

// One grid per run: a record of another size than the first would be folded
// over points it does not have, or leave points unfolded.
void InputRecords::require_first_size(std::int64_t field) const {
  const std::int64_t values = label_values(arrays_.record_buffer);
  if (values == first_values_) return;
  fieldio::prtlab(arrays_.record_buffer);
  std::string line = "0***ERROR: INPUT FIELD ";
  line += std::to_string(field) + " HOLDS " + std::to_string(values) + " VALUES, THE FIRST FIELD " +
          std::to_string(first_values_);
  runtime::write_line(kListingUnit, line);
  runtime::xit("TOPBIN", -5,
               "field " + std::to_string(field) + " of " + input_name() + " holds " +
                   std::to_string(values) + " values where the first field holds " +
                   std::to_string(first_values_) + "; a run takes one grid");
}

}  // namespace topbin::driver
