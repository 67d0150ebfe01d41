// Every observable of a run on two threads against the run on one CPU, on a
// corpus of odd field files made by a seeded generator: densities that change
// from record to record (0 to 4 and above), grids below and above the size
// read on two threads, kinds, missing points, NaN, infinities, huge values,
// negative zeros, subnormals, packed headers of every sort, files cut short,
// damaged length markers, records duplicated, dropped or of another grid.
// The one-CPU run reads on one thread and is the oracle: the exit status,
// the listing, standard error, the output bytes and every file left in the
// working directory (the card deck files included) must be the same.
//
// A failure names the generator's seed and what it made; setting
// TOPBIN_TWO_MODES_SEED to that seed runs that file alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fieldio/format/label.h"
#include "fieldio/suite/nc4to8.h"
#include "packing/ieee.h"
#include "runtime/status.h"
#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

constexpr std::uint64_t kBaseSeed = 27'000'000;
constexpr int kShards = 8;
constexpr int kFilesPerShard = 25;

// splitmix64: a small generator whose sequence is the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  std::int64_t below(std::int64_t n) {
    return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n));
  }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  bool chance(double p) { return unit() < p; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[static_cast<std::size_t>(below(static_cast<std::int64_t>(N)))];
  }

 private:
  std::uint64_t state_;
};

struct Grid {
  std::int64_t dim1;
  std::int64_t dim2;
};

// 4096 values are the fewest read on two threads.
const Grid kGrids[] = {{64, 64}, {128, 64}, {114, 72}, {63, 65},
                       {40, 30}, {101, 41}, {128, 64}, {64, 64}};
const Grid kBigGrid = {256, 128};

const char* const kNumericKinds[] = {"GRID", "GRID", "GRID", "ZONL", "TIME"};

// Values a density-1 record may hold at a point, beside the ordinary ones.
double odd_value(Rng& rng, bool traps) {
  const double odd[] = {1.0e38,
                        1.0e38 + 5.0e31,
                        1.0e38 - 9.0e31,
                        1.0e38 + 2.0e32,  // not missing: too far from 1.E38
                        -0.0,
                        0.0,
                        4.9e-324,
                        -2.2250738585072014e-308,
                        1.0e300,
                        -1.0e300,
                        std::numeric_limits<double>::max(),
                        -1.0e38};
  if (traps) {
    const double trapping[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    if (rng.chance(0.3)) return rng.pick(trapping);
  }
  return rng.pick(odd);
}

// What a generated file holds, for the failure message.
struct Made {
  std::string bytes;
  std::string what;
  std::vector<std::string> cards;  // card lines, each with its line end
  bool deck = false;               // the cards come from the job's deck file
  Grid grid{};
  std::vector<std::int64_t> densities;  // of the fields, in turn
};

std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The data words a label requires, as the reader sizes them.
std::int64_t data_words(const char* kind, std::int64_t dim1, std::int64_t dim2,
                        std::int64_t density) {
  const std::int64_t label[8] = {
      fieldio::nc4to8(kind), 0, fieldio::nc4to8("TEMP"), 1, dim1, dim2, 0, density};
  const runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(label);
  return shape.ok() ? shape->record_words - 8 : 0;
}

// One field: label record and data record.  Appends its density (and "n"
// for a NaN placed in it) to `what`.
std::string make_field(Rng& rng, const Grid& grid, const char* kind, std::int64_t step,
                       std::int64_t density, bool traps, std::string& what) {
  FileImage f;
  std::int64_t dim1 = grid.dim1;
  const std::string k = kind;
  const bool complex = k == "SPEC" || k == "FOUR";
  const bool text = k == "LABL" || k == "CHAR";
  if (complex) dim1 = std::max<std::int64_t>(dim1 / 2, 1);  // as many values as the grid
  f.label(kind, step, rng.chance(0.9) ? "TEMP" : "PRES", rng.below(3) + 1, dim1, grid.dim2, 0,
          density);
  const std::int64_t count = data_words(kind, dim1, grid.dim2, density);
  const std::int64_t magnitude = density < 0 ? -density : density;
  std::vector<std::int64_t> words;
  what += " " + std::to_string(density);
  if (text) {
    for (std::int64_t i = 0; i < count; ++i) words.push_back(0x2020202041424344 + i);
  } else if (magnitude <= 1) {
    // Plain values: a saw-tooth pattern, noise, missing and odd points.
    const double missing = rng.chance(0.5) ? rng.unit() * 0.2 : 0.0;
    const double odd = rng.chance(0.3) ? 0.01 : 0.0;
    const double offset = rng.unit() * 100.0 - 50.0;
    for (std::int64_t i = 0; i < count; ++i) {
      double v = offset + static_cast<double>((i + step) % 251) * 0.1 + rng.unit();
      if (rng.unit() < missing) v = 1.0e38;
      if (rng.unit() < odd) v = odd_value(rng, traps);
      words.push_back(std::bit_cast<std::int64_t>(v));
    }
    if (traps && count > 0 && rng.chance(0.15)) {
      // One trapping value, late in the record.
      words[static_cast<std::size_t>(count - 1 - rng.below(count / 3 + 1))] =
          std::bit_cast<std::int64_t>(std::numeric_limits<double>::quiet_NaN());
      what += "n";
    }
  } else {
    // Packed: the header bounds, then codes.  Bounds of every sort: a
    // range, a constant field, a range up to 1.E38, reversed, huge.
    const double bounds[][2] = {{-10.0, 35.0},        {0.0, 1.0},          {5.0, 5.0},
                                {-3.0, 1.0e38},       {7.0, -7.0},         {-0.0, 0.0},
                                {1.0e-300, 2.0e-300}, {-1.0e307, 1.0e307}, {1.0e38, 1.0e38},
                                {-1.0e308, 1.0e308}};
    const auto& b = rng.pick(bounds);
    std::int64_t header = 0;
    for (double bound : b) {
      packing::encodr2(header, bound);
      words.push_back(header);
    }
    if (complex) words.push_back(std::bit_cast<std::int64_t>(rng.unit()));
    const bool small_codes = rng.chance(0.5);
    while (static_cast<std::int64_t>(words.size()) < count) {
      const std::uint64_t w = rng.next();
      words.push_back(static_cast<std::int64_t>(small_codes ? w & 0x00FF00FF00FF00FFull : w));
    }
    words.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  }
  f.record(words);
  return to_string(f.bytes());
}

// A field file and its cards from `seed`.
Made generate(std::uint64_t seed) {
  Rng rng(seed);
  Made m;
  const Grid grid = rng.chance(0.03) ? kBigGrid : rng.pick(kGrids);
  m.grid = grid;
  m.what = "grid " + std::to_string(grid.dim1) + "x" + std::to_string(grid.dim2);
  const std::int64_t records = rng.chance(0.03) ? 0 : 1 + rng.below(rng.chance(0.15) ? 48 : 20);
  const bool traps = rng.chance(0.4);
  // Densities: one for the file, a cycle of two or three, or any.
  const std::int64_t plain[] = {1, 2, 3, 4};
  const std::int64_t any[] = {0, 1, 1, 2, 3, 4, 4, -1, -2, -4, 5, 8, 16, 32};
  std::vector<std::int64_t> cycle;
  const std::int64_t how = rng.below(3);
  if (how == 0) cycle.push_back(rng.pick(plain));
  if (how == 1) {
    for (std::int64_t i = 0, n = 2 + rng.below(2); i < n; ++i) cycle.push_back(rng.pick(plain));
  }
  const char* kinds_odd[] = {"SPEC", "FOUR", "LABL", "CHAR"};
  std::vector<std::string> fields;
  m.what += ", densities";
  for (std::int64_t r = 0; r < records; ++r) {
    const std::int64_t density =
        cycle.empty() ? rng.pick(any) : cycle[static_cast<std::size_t>(r) % cycle.size()];
    const char* kind = rng.chance(0.03) ? rng.pick(kinds_odd) : rng.pick(kNumericKinds);
    if (std::string(kind) != "GRID") m.what += std::string(" ") + kind;
    Grid g = grid;
    if (r > 0 && rng.chance(0.01)) {
      g = {grid.dim1 + 1, grid.dim2};
      m.what += " (other grid)";
    }
    fields.push_back(make_field(rng, g, kind, 6 * (r + 1), density, traps, m.what));
    m.densities.push_back(density);
  }
  // Records duplicated and dropped.
  if (!fields.empty() && rng.chance(0.1)) {
    const auto at = static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(fields.size())));
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), fields[at]);
    m.what += ", field " + std::to_string(at + 1) + " twice";
  }
  if (fields.size() > 1 && rng.chance(0.1)) {
    const auto at = static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(fields.size())));
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(at));
    m.what += ", field " + std::to_string(at + 1) + " dropped";
  }
  // A length marker damaged: one of the four of a field, one bit.
  if (!fields.empty() && rng.chance(0.12)) {
    const auto at = static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(fields.size())));
    std::string& f = fields[at];
    const std::size_t markers[] = {0, 76, 80, f.size() - 4};
    const std::size_t byte = markers[rng.below(4)] + static_cast<std::size_t>(rng.below(4));
    f[byte] = static_cast<char>(f[byte] ^ (1 << rng.below(8)));
    m.what += ", a marker of field " + std::to_string(at + 1) + " damaged";
  }
  for (const std::string& f : fields) m.bytes += f;
  // Cut short, or a stray tail.
  if (!m.bytes.empty() && rng.chance(0.12)) {
    const auto cut = static_cast<std::size_t>(rng.below(static_cast<std::int64_t>(m.bytes.size())));
    m.bytes.resize(cut);
    m.what += ", cut at byte " + std::to_string(cut);
  } else if (rng.chance(0.04)) {
    m.bytes += std::string(static_cast<std::size_t>(1 + rng.below(11)), '\x07');
    m.what += ", a stray tail";
  }
  // Chunk lengths: one or two, sometimes below 2, above a batch or negative.
  const char* lengths[] = {"1",  "2",  "3",  "4",  "5",  "7", "10", "16",
                           "31", "32", "33", "40", "64", "0", "-3"};
  const char* first = rng.pick(lengths);
  if (rng.chance(0.3)) {
    const char* second = rng.pick(lengths);
    m.cards.push_back(card({first, second}));
    m.what += std::string(", lengths ") + first + "," + second;
  } else {
    m.cards.push_back(card({first}));
    m.what += std::string(", length ") + first;
  }
  m.deck = rng.chance(0.2);
  return m;
}

// Everything a run leaves: status, listing, standard error, and every file
// of its directory with its bytes.
struct Observed {
  RunResult run;
  std::vector<std::pair<std::string, std::string>> files;
};

Observed run_in(const Made& m, Cpus cpus) {
  TempDir dir("topbin_modes");
  dir.write("in.fld", m.bytes);
  std::vector<std::string> args{"in.fld", "out.fld"};
  std::string cards;
  for (const std::string& c : m.cards) cards += c;
  if (m.deck) {
    dir.write("Input_Cards", "TOPBIN\n" + cards + "*EOR\nNEXTPROG          12\n");
  } else {
    dir.write("cards", cards);
    args.push_back("cards");
  }
  Observed o;
  o.run = dir.run(topbin_exe(), "topbin", args, false, -1, cpus);
  for (const std::string& name : dir.entries()) o.files.emplace_back(name, dir.read(name));
  return o;
}

void compare_modes(std::uint64_t seed) {
  const Made m = generate(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ": " + m.what);
  const Observed one = run_in(m, Cpus::one);
  const Observed two = run_in(m, Cpus::all);
  EXPECT_EQ(two.run.status, one.run.status);
  EXPECT_EQ(two.run.out, one.run.out);
  EXPECT_EQ(two.run.err, one.run.err);
  ASSERT_EQ(two.files.size(), one.files.size());
  for (std::size_t i = 0; i < one.files.size(); ++i) {
    EXPECT_EQ(two.files[i].first, one.files[i].first);
    EXPECT_TRUE(two.files[i].second == one.files[i].second) << one.files[i].first << " differs";
  }
}

class TwoModes : public ::testing::TestWithParam<int> {};

TEST_P(TwoModes, EveryObservableIsWhatOneThreadGives) {
  if (available_cpus() < 2) {
    GTEST_SKIP() << "one CPU only: the two-thread reading cannot be compared here";
  }
  if (const char* only = std::getenv("TOPBIN_TWO_MODES_SEED"); only != nullptr) {
    if (GetParam() == 0) compare_modes(std::strtoull(only, nullptr, 10));
    return;
  }
  for (int i = 0; i < kFilesPerShard; ++i) {
    compare_modes(kBaseSeed + static_cast<std::uint64_t>(GetParam() * kFilesPerShard + i));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, TwoModes, ::testing::Range(0, kShards));

// The generator makes what it says: files whose fields change between two
// of the densities read on two threads, and grids on both sides of the
// size read on two threads.
TEST(TwoModesCorpus, MixesDensitiesAndGridSizes) {
  int mixed = 0;
  int small = 0;
  int large = 0;
  constexpr int kLooked = 80;
  for (int i = 0; i < kLooked; ++i) {
    const Made m = generate(kBaseSeed + static_cast<std::uint64_t>(i));
    bool changes = false;
    for (std::size_t r = 1; r < m.densities.size(); ++r) {
      const std::int64_t a = m.densities[r - 1];
      const std::int64_t b = m.densities[r];
      changes = changes || (a != b && a >= 1 && a <= 4 && b >= 1 && b <= 4);
    }
    mixed += changes ? 1 : 0;
    const std::int64_t points = m.grid.dim1 * m.grid.dim2;
    small += points < 4096 ? 1 : 0;
    large += points >= 8192 ? 1 : 0;
  }
  EXPECT_GT(mixed, kLooked / 4);
  EXPECT_GT(small, kLooked / 8);
  EXPECT_GT(large, kLooked / 8);
}

}  // namespace
}  // namespace topbin::e2e
