#include "packing/paczyn.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "packing/code_layout.h"
#include "runtime/xit.h"

namespace topbin::packing {
namespace {

constexpr double kVlarge = 1.E38;  // start of the running minimum
constexpr double kSmall = 1.E-38;  // a range at most this wide is constant

// Values of one field and the scale factors, held in registers by the loops.
struct Scale {
  double xmin;
  double xmax;
  double xscal;   // codes per unit of value
  double xscali;  // value per code step, range / maxint (not 1 / xscal)
  double test;    // half a code step: the snapping tolerance at xmax
};

// For a constant field both bounds take the one nearer zero; between bounds
// of equal size and opposite sign xmin wins.
void settle_constant_bounds(double& xmin, double& xmax) {
  if (xmax >= 0.0 && xmin >= 0.0) {
    xmax = xmin;
  } else if (xmax <= 0.0 && xmin <= 0.0) {
    xmin = xmax;
  } else if (std::fabs(xmax) >= std::fabs(xmin)) {
    xmax = xmin;
  } else {
    xmin = xmax;
  }
}

// The value that a code stands for.
inline double decoded(std::int32_t code, const Scale& k) {
  const double v = static_cast<double>(code) * k.xscali + k.xmin;
  return std::fabs(v - k.xmax) < k.test ? k.xmax : v;
}

// The code of value v: the argument lies in [0.5, maxint + 0.5] for every
// finite field, so the conversion truncates exactly as a 64-bit one would.
// Anything else (a NaN, from values the packing does not handle) gives code 0
// instead of an undefined conversion.
inline std::int32_t code_of(double v, const Scale& k) {
  const double t = (v - k.xmin) * k.xscal + 0.5;
  const double safe = (t > -1.0 && t < 2147483648.0) ? t : 0.0;
  return static_cast<std::int32_t>(safe);
}

template <int NB>
inline std::uint64_t encode_slot(double& v, const Scale& k) {
  const std::int32_t code = code_of(v, k);
  v = decoded(code, k);
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(code)) & CodeLayout<NB>::kMask;
}

template <int NB>
void encode_values(double* x, std::int64_t* ixpak, std::int64_t n, const Scale k) {
  using L = CodeLayout<NB>;
  const std::int64_t full = n / L::kPerWord;
  for (std::int64_t w = 0; w < full; ++w) {
    double* v = x + w * L::kPerWord;
    std::uint64_t word = 0;
    for (int s = 0; s < L::kPerWord; ++s) word |= encode_slot<NB>(v[s], k) << L::shift(s);
    ixpak[w] = static_cast<std::int64_t>(word);
  }
  const std::int64_t rest = n - full * L::kPerWord;
  if (rest > 0) {
    double* v = x + full * L::kPerWord;
    std::uint64_t word = 0;
    for (int s = 0; s < rest; ++s) word |= encode_slot<NB>(v[s], k) << L::shift(s);
    ixpak[full] = static_cast<std::int64_t>(word);
  }
}

template <int NB>
void decode_values(double* x, const std::int64_t* ixpak, std::int64_t n, const Scale k) {
  using L = CodeLayout<NB>;
  const std::int64_t full = n / L::kPerWord;
  for (std::int64_t w = 0; w < full; ++w) {
    const auto word = static_cast<std::uint64_t>(ixpak[w]);
    double* v = x + w * L::kPerWord;
    for (int s = 0; s < L::kPerWord; ++s) {
      v[s] = decoded(static_cast<std::int32_t>((word >> L::shift(s)) & L::kMask), k);
    }
  }
  const std::int64_t rest = n - full * L::kPerWord;
  if (rest > 0) {
    const auto word = static_cast<std::uint64_t>(ixpak[full]);
    double* v = x + full * L::kPerWord;
    for (int s = 0; s < rest; ++s) {
      v[s] = decoded(static_cast<std::int32_t>((word >> L::shift(s)) & L::kMask), k);
    }
  }
}

}  // namespace

void paczyn(std::span<double> x, std::span<std::int64_t> ixpak, std::int64_t nwds,
            std::int64_t nbits, double& xmin, double& xmax, std::int64_t kind) {
  if (nbits > 32) runtime::xit("PACZYN", -1);
  if (nbits < 2) runtime::xit("PACZYN", -2);
  const std::int64_t maxint = (std::int64_t{1} << std::min<std::int64_t>(nbits, 31)) - 1;
  const double biggest = static_cast<double>(maxint);
  const std::int64_t n = std::max<std::int64_t>(nwds, 0);
  const std::int64_t words = words_for_codes(n, 2 * (32 / nbits));
  if (static_cast<std::int64_t>(x.size()) < n || static_cast<std::int64_t>(ixpak.size()) < words) {
    runtime::stop_with_message("PACZYN: ARRAY SHORTER THAN THE VALUE COUNT");
  }
  const auto values = x.first(static_cast<std::size_t>(n));

  if (kind >= 0) {
    xmin = kVlarge;
    xmax = -kVlarge;
    for (const double v : values) {
      if (v < xmin) xmin = v;
      if (v > xmax) xmax = v;
    }
  }
  const double range = xmax - xmin;
  if (std::fabs(range) <= kSmall) {
    settle_constant_bounds(xmin, xmax);
    // Packing stores all codes 0; unpacking ignores the codes.
    if (kind >= 0) std::fill_n(ixpak.begin(), words, 0);
    std::fill(values.begin(), values.end(), xmin);
    return;
  }
  Scale k{};
  k.xmin = xmin;
  k.xmax = xmax;
  k.xscali = range / biggest;
  k.test = k.xscali * 0.5;
  if (kind >= 0) {
    k.xscal = biggest / range;
    with_code_width<2>(nbits, [&]<int NB>() { encode_values<NB>(x.data(), ixpak.data(), n, k); });
  } else {
    with_code_width<2>(nbits, [&]<int NB>() { decode_values<NB>(x.data(), ixpak.data(), n, k); });
  }
}

}  // namespace topbin::packing
