// The per-record loops of the chunk maximum on a 256 x 128 field held in the
// processor's caches: the fold of a record into the running maximum, the
// normalisation of a chunk's first record, and the search for negative zeros
// in a record of plain reals.  Reports values per second; the loader picks
// the widest vector version the processor supports.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "driver/topbin.h"
#include "packing/ieee.h"

namespace {

constexpr std::int64_t kValues = 256 * 128;

// Values around 280 with one point in twenty missing.
std::vector<double> sample_record(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> dist(280.0, 40.0);
  std::vector<double> record(kValues);
  for (std::int64_t i = 0; i < kValues; ++i) record[i] = i % 20 == 0 ? 1.E38 : dist(rng);
  return record;
}

void BM_FoldMaximum(benchmark::State& state) {
  const std::vector<double> a = sample_record(1);
  std::vector<double> b = sample_record(2);
  for (auto _ : state) {
    topbin::driver::fold_maximum(b, a, kValues);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_FoldMaximum);

void BM_NormaliseMissing(benchmark::State& state) {
  std::vector<double> b = sample_record(3);
  for (auto _ : state) {
    topbin::driver::normalise_missing(b, kValues);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_NormaliseMissing);

void BM_ClearNegativeZeros(benchmark::State& state) {
  std::vector<double> g = sample_record(4);
  for (auto _ : state) {
    topbin::packing::clear_negative_zeros(g);
    benchmark::DoNotOptimize(g.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ClearNegativeZeros);

}  // namespace

BENCHMARK_MAIN();
