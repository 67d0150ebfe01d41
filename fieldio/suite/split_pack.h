// Range packing of a field written by pieces of its points on two threads,
// and the copy of a density-1 field into its record the same way.
//
// The pieces are those of the run's PointSplit.  Two joins pack a field:
// the first scans each piece (scan_split), and the main thread joins the
// pieces' scans in their order into the scan of the whole field; the second
// (pack_split) packs each piece with the scale that the main thread works
// out once from the joined bounds, into the record's own words of the piece
// (pieces start on multiples of kPieceAlign values, a whole number of packed
// words at densities 2 to 4), and turns the piece's values into their
// decoded values.  The words and values are those pack_record gives: both
// use the same scan, scale and part packing (packing::range_scale,
// packing::pack_range_part).  A density-1 field needs no scan: one join
// copies each piece's values into its record words (packing::store_reals).
//
// Only the plainest fields are packed so: a numeric grid (not "SPEC",
// "FOUR", "LABL" or "CHAR") of exactly the split's values at a written
// density of 1 to 4, that fits the record buffer, and at densities 2 to 4
// whose values are all finite and whose range does not overflow.  Everything else is declined with
// nothing changed, for pack_record (recpk2) to pack, refuse or stop as it
// does on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/split_field.h"
#include "fieldio/suite/recpk2.h"
#include "packing/range_packing.h"
#include "runtime/fork_join.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// The most pieces a field is packed in.
inline constexpr std::int64_t kMaxPackPieces = 64;

// The scan of values[0 .. split.values() - 1], written under `label`, with
// one piece of the split a piece of `fork`'s join.  Nothing when the field
// is not one that pack_split range packs as far as its label and scan tell
// (see above; density 1 included), the split has more than kMaxPackPieces pieces or values fewer
// than split.values(), or a piece raised a trapped floating-point
// exception.
std::optional<RangeScan> scan_split(runtime::ForkJoin& fork, const PointSplit& split,
                                    std::span<const std::int64_t> label,
                                    std::span<const double> values);

// How pack_split packs a field: what plan_split_pack found.
struct SplitPackPlan {
  std::int64_t label[kLabelWords] = {};  // the label as written
  Density notes;                         // what settling its density did
  RecordShape shape;
  packing::RangeScale scale;  // densities 2 to 4
};

// Whether pack_record would pack lcm into the data record of ibuf (the label
// in ibuf[0..7], room for maxpk words) as pack_split packs it, given `scan`,
// the scan of the field (scan_split), which densities 2 to 4 need and
// density 1 does without (it may be null); changes nothing.  Besides what is said
// above, fields with a bound beyond a quarter of the largest real are left
// to pack_record, so that no decoded value can overflow: packing by pieces
// then raises no trapped exception anywhere.  The scale is worked out here
// (on the calling thread, whose traps strike), as range_pack does.
std::optional<SplitPackPlan> plan_split_pack(const PointSplit& split, const RangeScan* scan,
                                             std::span<const std::int64_t> ibuf, std::int64_t maxpk,
                                             std::span<const double> lcm);

// Packs lcm into the data record of ibuf as planned, giving the record and
// values of pack_record: the settled label (density 2 to 4 made positive,
// with xmin and xmax in the header words) and each piece of the split packed
// or copied by one piece of a join of `fork`.  ibuf and lcm are those the plan was made for.
// ok; Code::unpackable when a piece raised a trapped floating-point
// exception, which the plan's bounds rule out, and Code::misfit for a piece
// outside the record, which the plan's room rules out: the record is then
// not whole.
[[nodiscard]] runtime::Status pack_split(runtime::ForkJoin& fork, const PointSplit& split,
                                         const SplitPackPlan& plan, std::span<std::int64_t> ibuf,
                                         std::span<double> lcm);

}  // namespace topbin::fieldio
