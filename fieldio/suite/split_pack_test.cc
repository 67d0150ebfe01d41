/*
 * Checks that packing by pieces gives bit for bit what pack_record gives in one pass, that joined
 * scans equal the scan of the whole field, and that unsuitable fields are declined. A table of
 * field makers puts zeros, missing points and extremes at the borders of pieces, where a wrong
 * join would show. The main test runs each field through scan_split, plan_split_pack and
 * pack_split and compares the buffer and decoded values with a copy packed by pack_record. The
 * fixture's fork-join serves the joins of a test.
 */
#include "fieldio/suite/split_pack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fieldio/format/label.h"
#include "fieldio/suite/record_buffer_test_support.h"
#include "runtime/coding.h"
#include "runtime/fork_join.h"

namespace topbin::fieldio {
namespace {

// The value the tests store for a missing point. It is far above the fields' usual values, so one
// such point becomes the upper bound of the range.
constexpr double kMissing = 1.E38;

// A one-row grid of `values` values at density `npack`, `room` data words.
std::vector<std::int64_t> buffer(const char* kind, std::int64_t values, std::int64_t npack,
                                 std::size_t room) {
  // The buffer is filled with junk that must be the same on each call, since the tests compare two
  // whole buffers, including words after the record.
  return junk_record_buffer(kind, values, 1, 0, npack, room);
}

// Comparing bits tells -0.0 from 0.0 and lets equal NaNs match; comparing doubles does neither.
std::vector<std::int64_t> bits(const std::vector<double>& values) {
  std::vector<std::int64_t> out;
  for (double v : values) out.push_back(coding::bits_of(v));
  return out;
}

// A field of n values; `piece` is the piece size of the split it is cut in.
using Maker = std::function<std::vector<double>(std::int64_t n, std::int64_t piece)>;

// make receives the piece size so that it can place special values on the borders between pieces.
// loses is the answer range_packing_loses_values must give for the field.
struct Field {
  std::string name;
  Maker make;
  bool loses;  // range packing loses its present values
};

std::vector<double> ramp(std::int64_t n, double from, double step) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    v[static_cast<std::size_t>(i)] = from + step * static_cast<double>(i % 977);
  return v;
}

// Makers write at indexes up to 2 * piece + 2, so a cut needs more values than that: 4100 values
// in pieces of 2048 reach index 4098.
const std::vector<Field>& fields() {
  static const std::vector<Field> table = {
      {"ramp", [](std::int64_t n, std::int64_t) { return ramp(n, -3.25, 0.125); }, false},
      {"random",
       [](std::int64_t n, std::int64_t) {
         // Seeded anew in each call, so the same size gives the same field.
         std::mt19937_64 gen(7);
         std::uniform_real_distribution<double> d(-40.0, 310.0);
         std::vector<double> v(static_cast<std::size_t>(n));
         for (double& x : v) x = d(gen);
         return v;
       },
       false},
      {"constant",
       [](std::int64_t n, std::int64_t) {
         return std::vector<double>(static_cast<std::size_t>(n), 5.5);
       },
       false},
      {"constant negative",
       [](std::int64_t n, std::int64_t) {
         return std::vector<double>(static_cast<std::size_t>(n), -2.0);
       },
       false},
      {"nearly constant across zero",
       [](std::int64_t n, std::int64_t piece) {
         std::vector<double> v(static_cast<std::size_t>(n), 4.E-39);
         // A single low value in the second piece, so the minimum of the whole field is known only
         // after the join. The range, 9.E-39, has zero inside it.
         v[static_cast<std::size_t>(piece + 1)] = -5.E-39;
         return v;
       },
       false},
      {"zeros of both signs, negative first, at piece starts",
       [](std::int64_t n, std::int64_t piece) {
         std::vector<double> v(static_cast<std::size_t>(n), 0.0);
         v[0] = 3.0;
         v[static_cast<std::size_t>(piece - 1)] = 1.0;
         // The first piece already has positive zeros after its opening 3.0, while the second
         // piece begins with a negative one. Both are the minimum, so the sign of the joined bound
         // depends on joining in order.
         v[static_cast<std::size_t>(piece)] = -0.0;
         for (std::int64_t i = piece + 1; i < n; ++i)
           v[static_cast<std::size_t>(i)] = i % 3 == 0 ? 0.0 : 2.0;
         return v;
       },
       false},
      {"zeros of both signs, positive first, at a piece end",
       [](std::int64_t n, std::int64_t piece) {
         std::vector<double> v = ramp(n, 1.0, 0.5);
         // The ramp's lowest value is 1.0, so these zeros are the minimum, and the two signs stand
         // side by side across the border of the first two pieces.
         v[static_cast<std::size_t>(piece - 1)] = 0.0;
         v[static_cast<std::size_t>(piece)] = -0.0;
         v[static_cast<std::size_t>(n - 1)] = -0.0;
         return v;
       },
       false},
      {"negative only with the maximum a zero of each sign",
       [](std::int64_t n, std::int64_t piece) {
         // The ramp goes no higher than -900 + 976 * 0.75 = -168, so the maximum is zero, met
         // first with a negative sign and two points later with a positive one.
         std::vector<double> v = ramp(n, -900.0, 0.75);
         v[static_cast<std::size_t>(2 * piece)] = -0.0;
         v[static_cast<std::size_t>(2 * piece + 2)] = 0.0;
         return v;
       },
       false},
      {"negative only", [](std::int64_t n, std::int64_t) { return ramp(n, -1.E6, 17.0); }, false},
      {"all zero, negative first",
       [](std::int64_t n, std::int64_t piece) {
         std::vector<double> v(static_cast<std::size_t>(n), 0.0);
         v[static_cast<std::size_t>(piece)] = -0.0;
         v[0] = -0.0;
         return v;
       },
       false},
      {"missing points in a later piece",
       [](std::int64_t n, std::int64_t piece) {
         std::vector<double> v = ramp(n, 10.0, 1.0);
         // The present values run from 10 to 986. One missing point stretches the range to 1.E38,
         // where codes can no longer tell them apart, so this field loses its values.
         v[static_cast<std::size_t>(piece + 3)] = kMissing;
         return v;
       },
       true},
      {"missing first, present values equal",
       [](std::int64_t n, std::int64_t piece) {
         std::vector<double> v(static_cast<std::size_t>(n), 7.0);
         // The whole first piece and five points of the second are missing, so the first present
         // value must come from a later piece's scan. The present values are all 7.0, so nothing
         // is lost.
         for (std::int64_t i = 0; i < piece + 5; ++i) v[static_cast<std::size_t>(i)] = kMissing;
         return v;
       },
       false},
      {"missing, present values differing only in a later piece",
       [](std::int64_t n, std::int64_t piece) {
         std::vector<double> v(static_cast<std::size_t>(n), 7.0);
         v[1] = kMissing;
         // The third piece starts at 2 * piece, so the present values inside any one piece are
         // equal, and the difference between 7.0 and 8.0 appears in the join alone.
         for (std::int64_t i = 2 * piece; i < n; ++i) v[static_cast<std::size_t>(i)] = 8.0;
         return v;
       },
       true},
      {"every point missing",
       [](std::int64_t n, std::int64_t) {
         return std::vector<double>(static_cast<std::size_t>(n), kMissing);
       },
       false},
      {"the widest range packed by pieces",
       [](std::int64_t n, std::int64_t piece) {
         std::vector<double> v = ramp(n, -1.E300, 1.E297);
         // Both bounds are exactly a quarter of the largest real, the widest that plan_split_pack
         // accepts. The ramp between them stays within 1.E300 of zero.
         v[static_cast<std::size_t>(piece / 2)] = -std::numeric_limits<double>::max() / 4;
         v[static_cast<std::size_t>(n - 2)] = std::numeric_limits<double>::max() / 4;
         return v;
       },
       false},
  };
  return table;
}

struct Cut {
  std::int64_t values;
  std::int64_t piece_values;
};

class SplitPack : public ::testing::Test {
 protected:
  // Runs before each test, so a test's joins share one started fork-join.
  void SetUp() override { (void)fork_.start(); }
  runtime::ForkJoin fork_;
};

// Every field of the table, at every density, cut in pieces of several
// sizes (the last piece shorter, and a field not a whole number of packed
// words): the pieces give the words and decoded values of pack_record, and
// the joined scan gives range_packing_loses_values's answer.
TEST_F(SplitPack, PiecesGiveTheRecordAndValuesOfOnePass) {
  const Cut cuts[] = {{4099, 1000}, {4100, 2048}, {4096, 64}, {8195, 1024}};
  for (const Field& f : fields()) {
    for (const Cut& cut : cuts) {
      const PointSplit split(cut.values, cut.piece_values);
      // Taken from the split and not from cut.piece_values, because the makers need the size the
      // pieces really have.
      const std::int64_t piece = split.range(0).count;
      const std::vector<double> values = f.make(cut.values, piece);
      // Negative densities must pack as pack_record packs them. 7 is beyond the highest density
      // and must be noted as capped, and 3 has a note of its own.
      for (std::int64_t npack : {2, -2, 3, 4, -4, 7, 1, -1}) {
        SCOPED_TRACE(f.name + ", " + std::to_string(cut.values) + " values in pieces of " +
                     std::to_string(piece) + ", density " + std::to_string(npack));
        const bool copied = npack == 1 || npack == -1;
        // Density 1 needs one word for each value, the largest record here, so four spare words
        // remain after it.
        const std::size_t room = static_cast<std::size_t>(cut.values) + 4;
        std::vector<std::int64_t> one_pass = buffer("GRID", cut.values, npack, room);
        std::vector<double> one_values = values;
        // pack_record replaces the values with their decoded ones, so each packer works on its own
        // copy of the field.
        ASSERT_TRUE(pack_record(one_pass, static_cast<std::int64_t>(room), one_values).ok());

        std::vector<std::int64_t> pieces = buffer("GRID", cut.values, npack, room);
        std::vector<double> piece_values = values;
        // Density 1 is copied without a scan.
        const std::optional<RangeScan> scan = scan_split(fork_, split, pieces, piece_values);
        ASSERT_EQ(scan.has_value(), !copied);
        if (scan) {
          EXPECT_EQ(range_packing_loses_values(pieces, *scan), f.loses);
          // The answer from the joined scan must be the one worked out directly from the values.
          EXPECT_EQ(range_packing_loses_values(pieces, *scan),
                    range_packing_loses_values(pieces, values));
        }
        const std::optional<SplitPackPlan> plan = plan_split_pack(
            split, scan ? &*scan : nullptr, pieces, static_cast<std::int64_t>(room), piece_values);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->notes.capped, npack == 7);
        EXPECT_EQ(plan->notes.three, npack == 3);
        ASSERT_TRUE(pack_split(fork_, split, *plan, pieces, piece_values).ok());
        // Compares the label, the header words, the codes and the spare words, so a write beyond
        // the record fails too.
        EXPECT_EQ(pieces, one_pass);
        EXPECT_EQ(bits(piece_values), bits(one_values));
      }
    }
  }
}

// Density 1 copies every bit pattern as pack_record does, whatever the
// values: infinities, NaNs and negative zeros (written as 0) at the ends of
// pieces, too little room declined.
TEST_F(SplitPack, DensityOneCopiesEveryValueAsOnePass) {
  constexpr std::int64_t kValues = 4100;
  const PointSplit split(kValues, 1024);
  std::vector<double> values = ramp(kValues, -7.0, 0.5);
  values[0] = -0.0;
  // With pieces of 1024 values, 1023 and 1024 are the last point of the first piece and the first
  // of the second, and 2047 is the last of the second.
  values[1023] = std::numeric_limits<double>::infinity();
  values[1024] = std::nan("");
  values[2047] = -0.0;
  values[kValues - 1] = -std::numeric_limits<double>::infinity();
  values[3000] = kMissing;
  for (std::int64_t npack : {1, -1}) {
    SCOPED_TRACE(npack);
    const std::size_t room = kValues + 4;
    std::vector<std::int64_t> one_pass = buffer("GRID", kValues, npack, room);
    std::vector<double> one_values = values;
    ASSERT_TRUE(pack_record(one_pass, kValues, one_values).ok());
    std::vector<std::int64_t> pieces = buffer("GRID", kValues, npack, room);
    std::vector<double> piece_values = values;
    // One word too few is declined, and the next call with exactly kValues words is accepted. The
    // scan is null in both, as density 1 needs none.
    EXPECT_FALSE(plan_split_pack(split, nullptr, pieces, kValues - 1, piece_values).has_value());
    const std::optional<SplitPackPlan> plan =
        plan_split_pack(split, nullptr, pieces, kValues, piece_values);
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(pack_split(fork_, split, *plan, pieces, piece_values).ok());
    EXPECT_EQ(pieces, one_pass);
    EXPECT_EQ(bits(piece_values), bits(one_values));
  }
}

// The scan of a field is the join of its parts' scans, wherever it is cut:
// bounds with the first zero's sign, the first present value and whether
// another differs, missing values.
TEST(RangeScan, JoinedPartsScanAsTheWhole) {
  const std::vector<std::vector<double>> cases = {
      {3.0, -0.0, 0.0, 2.0, 0.0},
      {0.0, 5.0, -0.0, 1.0},
      {-4.0, -0.0, -7.0, 0.0},
      {kMissing, 2.0, 2.0, kMissing, 2.0},
      {kMissing, kMissing, 2.0, 3.0},
      {2.0, 2.0, 2.0, -0.0, 0.0},
      {0.0, -0.0, 0.0},
      {kMissing, kMissing, kMissing},
      {1.E38, 2.E38, 1.5E38},
      {-1.E38, -3.E38, -1.5E38},
  };
  // first_present counts only when both scans found a present value, since it means nothing
  // otherwise. The bounds are compared by their bits because a zero's sign must survive the join.
  const auto same = [](const RangeScan& a, const RangeScan& b) {
    return a.non_finite == b.non_finite && coding::bits_of(a.low) == coding::bits_of(b.low) &&
           coding::bits_of(a.high) == coding::bits_of(b.high) && a.missing == b.missing &&
           a.present == b.present &&
           (!a.present || coding::bits_of(a.first_present) == coding::bits_of(b.first_present)) &&
           a.differ == b.differ;
  };
  for (const std::vector<double>& v : cases) {
    const std::span<const double> all(v);
    const RangeScan whole = scan_range_values(all);
    for (std::size_t a = 0; a <= v.size(); ++a) {
      // Tries all pairs of cuts a <= b, 21 of them for five values, including cuts that leave
      // parts empty. Joining an empty part on either side must therefore change nothing.
      for (std::size_t b = a; b <= v.size(); ++b) {
        RangeScan joined = scan_range_values(all.first(a));
        join_range_scan(joined, scan_range_values(all.subspan(a, b - a)));
        join_range_scan(joined, scan_range_values(all.subspan(b)));
        EXPECT_TRUE(same(joined, whole)) << "case of " << v.size() << " cut at " << a << ", " << b;
      }
    }
  }
}

// Fields the pieces do not pack are declined, for the packer on one thread
// to pack, refuse or stop as it does.
TEST_F(SplitPack, DeclinesWhatOnlyThePackerOnOneThreadPacks) {
  constexpr std::int64_t kValues = 4100;
  const PointSplit split(kValues, 1024);
  // label_values is the grid size put in the label and can differ from the kValues points really
  // present. scans says whether scan_split still gives a scan: it does not look at the room or at
  // the limit on the bounds, so such cases are declined later, by the plan.
  struct Case {
    std::string name;
    const char* kind;
    std::int64_t npack;
    std::int64_t label_values;
    std::int64_t maxpk;
    std::function<void(std::vector<double>&)> spoil;
    bool scans;  // the scan is made; pack_split declines all the same
  };
  const auto none = [](std::vector<double>&) {};
  const Case cases[] = {
      {"an infinity", "GRID", 4, kValues, kValues,
       [](std::vector<double>& v) { v[2000] = HUGE_VAL; }, false},
      {"a NaN in the last piece", "GRID", 2, kValues, kValues,
       [](std::vector<double>& v) { v[kValues - 1] = std::nan(""); }, false},
      {"a range that overflows", "GRID", 2, kValues, kValues,
       [](std::vector<double>& v) {
         // The range, 2.E308, is more than a double can hold, so the scan itself is refused.
         v[5] = -1.E308;
         v[3000] = 1.E308;
       },
       false},
      {"spectral", "SPEC", 4, kValues / 2, kValues, none, false},
      {"fourier", "FOUR", 4, kValues / 2, kValues, none, false},
      {"text", "CHAR", 4, kValues, kValues, none, false},
      {"density 2 without a scan", "GRID", 2, kValues, kValues, none, true},
      {"density 0", "GRID", 0, kValues, kValues, none, false},
      {"another grid size", "GRID", 4, kValues - 8, kValues, none, false},
      {"too little room", "GRID", 2, kValues, 100, none, true},
      {"a bound beyond a quarter of the largest real", "GRID", 4, kValues, kValues,
       [](std::vector<double>& v) { v[4099] = std::numeric_limits<double>::max() / 3; }, true},
      {"a range close to overflowing", "GRID", 2, kValues, kValues,
       [](std::vector<double>& v) {
         // The range, 1.78E308, is still finite, so the scan is made, but both bounds lie beyond a
         // quarter of the largest real.
         v[1] = -8.9E307;
         v[4000] = 8.9E307;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values = ramp(kValues, 1.0, 0.25);
    c.spoil(values);
    const std::size_t room = kValues + 4;
    std::vector<std::int64_t> ibuf = buffer(c.kind, c.label_values, c.npack, room);
    const std::optional<RangeScan> scan = scan_split(fork_, split, ibuf, values);
    EXPECT_EQ(scan.has_value(), c.scans);
    // Packing is declined with the field's own scan, made on one thread.
    const RangeScan given = scan_range_values(values);
    // The null pointer checks that density 2 is declined without a scan, although the field itself
    // could be packed.
    const RangeScan* passed = c.name == "density 2 without a scan" ? nullptr : &given;
    EXPECT_FALSE(plan_split_pack(split, passed, ibuf, c.maxpk, values).has_value());
  }
  // More pieces than a join packs.
  const std::vector<double> values = ramp(kValues, 1.0, 0.25);
  // Pieces this small cut 4100 values into more than kMaxPackPieces pieces. The label and values
  // are otherwise acceptable, so the number of pieces decides.
  EXPECT_FALSE(
      scan_split(fork_, PointSplit(kValues, 8), buffer("GRID", kValues, 2, kValues + 4), values)
          .has_value());
}

}  // namespace
}  // namespace topbin::fieldio
