// Pack and unpack of a full-size field (65341 values) at the densities the
// program writes.  Reports values per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fieldio/format/codec.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/suite/nc4to8.h"
#include "fieldio/suite/recpk2.h"

namespace {

using namespace topbin::fieldio;  // the label word names
using topbin::fieldio::decode_record;
using topbin::fieldio::recpk2;

constexpr std::int64_t kValues = topbin::fieldio::kMaxValues;

// The generator is seeded with a constant, so each call returns the same 65341 values and the pack
// and unpack runs at every density work on identical data.
std::vector<double> sample_field() {
  std::mt19937_64 rng(1);
  std::normal_distribution<double> dist(280.0, 40.0);
  std::vector<double> field(kValues);
  for (double& v : field) v = dist(rng);
  return field;
}

// Builds the label in front of the data: 8 label words, then one word per value. The dimensions
// are given as a single row, 65341 x 1, so their product matches the length of the field.
std::vector<std::int64_t> label_buffer(std::int64_t npack) {
  std::vector<std::int64_t> ibuf(8 + kValues, 0);
  ibuf[kKind] = topbin::fieldio::nc4to8("GRID");
  ibuf[kName] = topbin::fieldio::nc4to8("TEMP");
  ibuf[kDim1] = kValues;
  ibuf[kDim2] = 1;
  ibuf[kDensity] = npack;
  return ibuf;
}

void BM_Pack(benchmark::State& state) {
  const std::int64_t npack = state.range(0);
  const std::vector<double> original = sample_field();
  std::vector<double> field = original;
  std::vector<std::int64_t> ibuf = label_buffer(npack);
  topbin::fieldio::PackerMessages messages;
  for (auto _ : state) {
    // Packing replaces the values by their decoded ones; start afresh each time.
    state.PauseTiming();
    field = original;
    // Set again on every pass, so that packing starts from the requested density whatever the
    // previous pass left in the label.
    ibuf[kDensity] = npack;
    state.ResumeTiming();
    recpk2(ibuf, kValues, field, messages);
    benchmark::DoNotOptimize(ibuf.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// Packs once before the loop, so only decoding is timed; each pass decodes the same ibuf into the
// same field.
void BM_Unpack(benchmark::State& state) {
  const std::int64_t npack = state.range(0);
  std::vector<double> field = sample_field();
  std::vector<std::int64_t> ibuf = label_buffer(npack);
  topbin::fieldio::PackerMessages messages;
  recpk2(ibuf, kValues, field, messages);
  for (auto _ : state) {
    const topbin::runtime::Status unpacked = decode_record(ibuf, field);
    benchmark::DoNotOptimize(unpacked.ok());
    benchmark::DoNotOptimize(field.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// Each Arg becomes state.range(0), the density, and gives a separately reported run.
BENCHMARK(BM_Pack)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(BM_Unpack)->Arg(1)->Arg(2)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
