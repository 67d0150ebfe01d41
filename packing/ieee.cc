#include "packing/ieee.h"

#include <cstring>
#include <limits>

#include "runtime/coding.h"
#include "runtime/lane_scan.h"
#include "runtime/vector_clones.h"

namespace topbin::packing {
namespace {

// The record words are the machine's own reals, so the format check that
// other platforms make at run time is a fact of this build.
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "reals must be IEEE 754 binary64");

// The pattern of -0.0: only the sign bit set.
constexpr std::int64_t kNegativeZero = std::numeric_limits<std::int64_t>::min();

std::int64_t record_word(double x) {
  const std::int64_t w = coding::bits_of(x);
  return w == kNegativeZero ? 0 : w;
}

// Copies n record words into reals; true when one of them is a negative zero.
TOPBIN_VECTOR_CLONES
bool copy_noting_negative_zero(double* lcm, const std::int64_t* words, std::size_t n) {
  std::int64_t found = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t w = words[i];
    found |= static_cast<std::int64_t>(w == kNegativeZero);
    lcm[i] = coding::real_of(w);
  }
  return found != 0;
}

// Runs over every value of every density-1 field read.
TOPBIN_WIDE_VECTOR_CLONES
bool holds_negative_zero(const double* values, std::size_t n) {
  return runtime::any_value(values, n,
                            [](double x) { return coding::bits_of(x) == kNegativeZero; });
}

runtime::Status short_words() {
  return runtime::Status(runtime::Code::misfit, 0, 0, "fewer record words than values");
}

}  // namespace

runtime::Status store_reals(std::span<const double> values, std::span<std::int64_t> words) {
  if (words.size() < values.size()) return short_words();
  for (std::size_t i = 0; i < values.size(); ++i) words[i] = record_word(values[i]);
  return {};
}

runtime::Status load_reals(std::span<std::int64_t> words, std::span<double> values) {
  if (words.size() < values.size()) return short_words();
  // Negative zeros are rare: copy every word and note whether one passed,
  // then put the few right.
  if (copy_noting_negative_zero(values.data(), words.data(), values.size())) {
    for (std::size_t i = 0; i < values.size(); ++i) decodr2(words[i], values[i]);
  }
  return {};
}

void clear_negative_zeros(std::span<double> values) {
  // Negative zeros are rare: look for one first, reading only.
  if (!holds_negative_zero(values.data(), values.size())) return;
  for (double& v : values) {
    if (coding::bits_of(v) == kNegativeZero) v = 0.0;
  }
}

void encodr2(std::int64_t& ieeef, double x) { ieeef = record_word(x); }

void decodr2(std::int64_t& ieeef, double& x) {
  if (ieeef == kNegativeZero) ieeef = 0;
  x = coding::real_of(ieeef);
}

}  // namespace topbin::packing
