/*
 * Packs or copies a plain grid into its record by pieces of its points run through a fork-join.
 * The calls come in order: scan_split joins the pieces' scans into one, plan_split_pack turns that
 * scan and the label into a plan without changing the buffers, and pack_split carries the plan out
 * in ibuf and lcm. Both of the first two pass the label through plain_grid, so they accept the
 * same labels. Each piece writes its own range of the arrays and its own slot of a result array,
 * and the calling thread reads those slots after the join.
 */
#include "fieldio/suite/split_pack.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "packing/code_layout.h"
#include "packing/ieee.h"
#include "runtime/unchecked_size.h"

namespace topbin::fieldio {
namespace {

using runtime::unchecked_size;

// The record a label about to be written describes, when it is packed by
// pieces (density 1 to 4): its settled label in `settled`, its shape in
// `shape`.
bool plain_grid(std::span<const std::int64_t> label, const PointSplit& split,
                std::span<std::int64_t> settled, Density& notes, RecordShape& shape) {
  // The label must have all its words before they are copied. settle_density then works on the
  // copy, so the caller's label keeps its density whether the field is accepted or declined.
  if (static_cast<std::int64_t>(label.size()) < kLabelWords) return false;
  std::copy_n(label.begin(), kLabelWords, settled.begin());
  notes = settle_density(settled);
  const std::int64_t kind = settled[kKind];
  if (is_text_kind(kind) || is_spectral_kind(kind) || is_fourier_kind(kind)) return false;
  const runtime::Result<RecordShape> sized = record_shape(settled);
  if (!sized.ok()) return false;
  shape = sized.value();
  if (shape.density < 1 || shape.density > 4 || shape.spectral) return false;
  // The split must cover exactly the values the label describes; otherwise pieces would miss
  // points or run past the record.
  if (shape.values != split.values()) return false;
  if (shape.density >= 2 && shape.codes != split.values()) return false;
  // The piece number indexes arrays of kMaxPackPieces elements, and joined() starts from piece 0,
  // so both limits are needed.
  if (split.pieces() < 1 || split.pieces() > kMaxPackPieces) return false;
  // Every piece starts on a word of the record.
  const std::int64_t per_word =
      shape.density == 1 ? 1 : packing::codes_per_word(code_bits(shape.density));
  // If a piece began in the middle of a packed word, two pieces could write the same word at the
  // same time.
  return kPieceAlign % per_word == 0;
}

class ScanPieces final : public runtime::PieceWork {
 public:
  ScanPieces(const PointSplit& split, std::span<const double> values)
      : split_(split), values_(values) {}

  void run_piece(std::int64_t piece) noexcept override {
    const PointRange r = split_.range(piece);
    RangeScan& scan = scans_[unchecked_size(piece)];
    scan = scan_range_values(values_.subspan(unchecked_size(r.first), unchecked_size(r.count)));
    // Floating-point flags belong to a thread, so they are read here, on the thread that ran the
    // piece. A raised flag is recorded as a non-finite value, which makes scan_split decline the
    // field.
    if (runtime::trapped_flags_raised()) scan.non_finite = true;
  }

  // The pieces' scans joined in their order.
  RangeScan joined() const {
    // The order of joining matters: the first present value and the sign of a zero bound depend on
    // which piece comes first.
    RangeScan total = scans_[0];
    for (std::int64_t p = 1; p < split_.pieces(); ++p) {
      join_range_scan(total, scans_[unchecked_size(p)]);
    }
    return total;
  }

 private:
  const PointSplit& split_;
  std::span<const double> values_;
  RangeScan scans_[kMaxPackPieces];
};

// Holds references to the split and the scale, so both must outlive the join.
class PackPieces final : public runtime::PieceWork {
 public:
  PackPieces(const PointSplit& split, const packing::RangeScale& scale,
             std::span<std::int64_t> codes, std::span<double> values)
      : split_(split),
        scale_(scale),
        codes_(codes),
        values_(values),
        per_word_(packing::codes_per_word(scale.nbits)) {}

  void run_piece(std::int64_t piece) noexcept override {
    const PointRange r = split_.range(piece);
    // The division is exact because pieces start on whole words: with four codes a word, a piece
    // starting at value 1024 starts at word 256. A last piece that ends inside a word still gets
    // that whole word.
    packing::pack_range_part(
        scale_, values_.subspan(unchecked_size(r.first), unchecked_size(r.count)),
        codes_.subspan(unchecked_size(r.first / per_word_),
                       unchecked_size(packing::words_for_codes(r.count, per_word_))));
    raised_[unchecked_size(piece)] = runtime::trapped_flags_raised();
  }

  bool raised() const {
    // Looks at the pieces of this split; the remaining slots are unused.
    return std::any_of(raised_, raised_ + split_.pieces(), [](bool r) { return r; });
  }

 private:
  const PointSplit& split_;
  const packing::RangeScale& scale_;
  std::span<std::int64_t> codes_;
  std::span<double> values_;
  const std::int64_t per_word_;
  bool raised_[kMaxPackPieces] = {};
};

// Value i goes to word i, so pieces never share a word. A refusal by store_reals is kept per piece
// and looked at after the join.
class CopyPieces final : public runtime::PieceWork {
 public:
  CopyPieces(const PointSplit& split, std::span<std::int64_t> words, std::span<const double> values)
      : split_(split), words_(words), values_(values) {}

  void run_piece(std::int64_t piece) noexcept override {
    const PointRange r = split_.range(piece);
    refused_[unchecked_size(piece)] =
        !packing::store_reals(values_.subspan(unchecked_size(r.first), unchecked_size(r.count)),
                              words_.subspan(unchecked_size(r.first), unchecked_size(r.count)))
             .ok();
  }

  bool refused() const {
    return std::any_of(refused_, refused_ + split_.pieces(), [](bool r) { return r; });
  }

 private:
  const PointSplit& split_;
  std::span<std::int64_t> words_;
  std::span<const double> values_;
  bool refused_[kMaxPackPieces] = {};
};

}  // namespace

std::optional<RangeScan> scan_split(runtime::ForkJoin& fork, const PointSplit& split,
                                    std::span<const std::int64_t> label,
                                    std::span<const double> values) {
  std::int64_t settled[kLabelWords];
  Density notes;
  RecordShape shape;
  // The order of the tests matters: shape is filled in only when plain_grid accepts the label.
  // Density 1 is turned away here because its copy needs no scan.
  if (!plain_grid(label, split, settled, notes, shape) || shape.density < 2 ||
      unchecked_size(split.values()) > values.size()) {
    return std::nullopt;
  }
  ScanPieces work(split, values);
  (void)fork.run(work, split.pieces());
  const RangeScan scan = work.joined();
  if (scanned_range_fault(scan) != RangeFault::none) return std::nullopt;
  return scan;
}

std::optional<SplitPackPlan> plan_split_pack(const PointSplit& split, const RangeScan* scan,
                                             std::span<const std::int64_t> ibuf, std::int64_t maxpk,
                                             std::span<const double> lcm) {
  SplitPackPlan plan;
  if (!plain_grid(ibuf, split, plan.label, plan.notes, plan.shape)) return std::nullopt;
  const RecordShape& shape = plan.shape;
  if (!record_room(shape, ibuf.size(), maxpk, lcm.size()).ok()) return std::nullopt;
  // Returns before the scan is looked at, so a null scan is accepted at density 1; the scale is
  // left unset and pack_split does not use it there.
  if (shape.density == 1) return plan;
  if (scan == nullptr || scanned_range_fault(*scan) != RangeFault::none) return std::nullopt;
  // With both bounds within a quarter of the largest real, the range, a
  // code times the value of a code step (at most the range and a few
  // roundings) plus xmin, and a decoded value minus xmax all stay finite.
  constexpr double kQuarter = std::numeric_limits<double>::max() / 4;
  // The largest real is about 1.8E308 and a quarter of it about 4.5E307. Bounds of -8.9E307 and
  // 8.9E307 have a finite range of 1.78E308 and are declined all the same; a bound exactly at the
  // quarter is accepted.
  if (std::fabs(scan->low) > kQuarter || std::fabs(scan->high) > kQuarter) return std::nullopt;
  plan.scale = packing::range_scale(scan->low, scan->high, code_bits(shape.density));
  return plan;
}

runtime::Status pack_split(runtime::ForkJoin& fork, const PointSplit& split,
                           const SplitPackPlan& plan, std::span<std::int64_t> ibuf,
                           std::span<double> lcm) {
  const RecordShape& shape = plan.shape;
  // From here on ibuf changes, so a failure reported below leaves the new label in place over a
  // record that is not whole.
  std::copy_n(plan.label, kLabelWords, ibuf.begin());
  const auto data = ibuf.subspan(unchecked_size(kLabelWords), unchecked_size(shape.packed_words));
  if (shape.density == 1) {
    CopyPieces work(split, data, lcm);
    (void)fork.run(work, split.pieces());
    if (work.refused()) {
      return runtime::Status(runtime::Code::misfit, 0, 0, "a piece lies outside the record");
    }
    return {};
  }
  // Replaces the density word of the settled label with the shape's value, which is 2 to 4 here.
  // Density 1 has returned already and keeps the settled word.
  ibuf[kDensity] = shape.density;
  // The codes start after the header words, so no piece touches data[0] or data[1].
  PackPieces work(split, plan.scale, data.subspan(unchecked_size(shape.header)),
                  lcm.first(unchecked_size(shape.codes)));
  (void)fork.run(work, split.pieces());
  if (work.raised()) {
    return runtime::Status(runtime::Code::unpackable, 0, 0,
                           "packing bounded finite values raised a trapped exception");
  }
  // The bounds are written once the join has succeeded, from the same scale the pieces used.
  packing::encodr2(data[0], plan.scale.xmin);
  packing::encodr2(data[1], plan.scale.xmax);
  return {};
}

}  // namespace topbin::fieldio
