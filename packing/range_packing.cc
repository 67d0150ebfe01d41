#include "packing/range_packing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "packing/code_layout.h"
#include "runtime/coding.h"
#include "runtime/vector_clones.h"

namespace topbin::packing {
namespace {

constexpr double kSmall = 1.E-38;  // a range at most this wide is constant

// The value that a code stands for.
[[gnu::always_inline]] inline double decoded(double code, const RangeScale& k) {
  const double v = code * k.xscali + k.xmin;
  return std::fabs(v - k.xmax) < k.test ? k.xmax : v;
}

// The code of value v, trunc((v - xmin) * xscal + 0.5) with each operation
// rounded in that order.  For every finite field the argument lies in
// [0.5, maxint + 0.5], so a 32-bit conversion truncates exactly as a 64-bit
// one would.  The processor's conversion is used because it is defined for
// every input: a NaN (from values that range packing does not handle) gives
// the "integer indefinite" 0x80000000, whose code bits are 0, and raises the
// invalid-operation exception that ends the run when traps are enabled.
#if defined(__SSE2__)
inline std::int32_t code_of(double v, const RangeScale& k) {
  return _mm_cvttsd_si32(_mm_set_sd((v - k.xmin) * k.xscal + 0.5));
}
#else
inline std::int32_t code_of(double v, const RangeScale& k) {
  const double t = (v - k.xmin) * k.xscal + 0.5;
  return (t > -1.0 && t < 2147483648.0) ? static_cast<std::int32_t>(t)
                                        : std::numeric_limits<std::int32_t>::min();
}
#endif

// A code kept in a value's word until it is packed, as the 64-bit pattern of
// its 32 low bits.
inline double code_word(std::int32_t code) {
  return coding::real_of(static_cast<std::int64_t>(static_cast<std::uint32_t>(code)));
}

// The codes of the values, held in the values' own words until they are
// packed.  One contiguous pass, two values at a time where the processor
// converts pairs.
void codes_in_place(double* x, std::int64_t n, const RangeScale& k) {
  std::int64_t i = 0;
#if defined(__SSE2__)
  const __m128d xmin = _mm_set1_pd(k.xmin);
  const __m128d xscal = _mm_set1_pd(k.xscal);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 2 <= n; i += 2) {
    const __m128d t = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(x + i), xmin), xscal), half);
    const __m128i codes = _mm_unpacklo_epi32(_mm_cvttpd_epi32(t), zero);
    _mm_storeu_pd(x + i, _mm_castsi128_pd(codes));
  }
#endif
  for (; i < n; ++i) x[i] = code_word(code_of(x[i], k));
}

template <int NB>
inline std::uint64_t slot_bits(double code_word, int s) {
  using L = CodeLayout<NB>;
  return (static_cast<std::uint64_t>(coding::bits_of(code_word)) & L::kMask) << L::shift(s);
}

template <int NB>
void pack_codes(const double* x, std::int64_t* ixpak, std::int64_t n) {
  using L = CodeLayout<NB>;
  const std::int64_t full = n / L::kPerWord;
  for (std::int64_t w = 0; w < full; ++w) {
    const double* c = x + w * L::kPerWord;
    std::uint64_t word = 0;
    for (int s = 0; s < L::kPerWord; ++s) word |= slot_bits<NB>(c[s], s);
    ixpak[w] = static_cast<std::int64_t>(word);
  }
  const std::int64_t rest = n - full * L::kPerWord;
  if (rest > 0) {
    const double* c = x + full * L::kPerWord;
    std::uint64_t word = 0;
    for (int s = 0; s < rest; ++s) word |= slot_bits<NB>(c[s], s);
    ixpak[full] = static_cast<std::int64_t>(word);
  }
}

#if defined(__SSE2__)
// The codes of the two widest common layouts, two words at a time: 16-bit
// codes (density 4) and 31-bit codes (density 2) fill 16-bit and 32-bit
// lanes, the first code of a word in its highest lane, so that a shuffle
// puts them in order and one conversion makes reals of them.  The compiler
// makes slow vector code of the general loop for these widths.  Returns the
// words done.
template <int NB>
[[gnu::always_inline]] inline std::int64_t extract_lane_codes(double* x, const std::int64_t* ixpak,
                                                              std::int64_t words) {
  std::int64_t w = 0;
  if constexpr (NB == 16) {
    const __m128i zero = _mm_setzero_si128();
    for (; w + 2 <= words; w += 2) {
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ixpak + w));
      p = _mm_shufflelo_epi16(p, _MM_SHUFFLE(0, 1, 2, 3));
      p = _mm_shufflehi_epi16(p, _MM_SHUFFLE(0, 1, 2, 3));
      const __m128i low = _mm_unpacklo_epi16(p, zero);
      const __m128i high = _mm_unpackhi_epi16(p, zero);
      double* v = x + 4 * w;
      _mm_storeu_pd(v, _mm_cvtepi32_pd(low));
      _mm_storeu_pd(v + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2))));
      _mm_storeu_pd(v + 4, _mm_cvtepi32_pd(high));
      _mm_storeu_pd(v + 6, _mm_cvtepi32_pd(_mm_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2))));
    }
  } else if constexpr (NB == 32) {
    // Only 31 bits of each half carry the code.
    const __m128i mask = _mm_set1_epi32(0x7FFFFFFF);
    for (; w + 2 <= words; w += 2) {
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ixpak + w));
      p = _mm_and_si128(_mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)), mask);
      double* v = x + 2 * w;
      _mm_storeu_pd(v, _mm_cvtepi32_pd(p));
      _mm_storeu_pd(v + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2))));
    }
  }
  return w;
}
#else
template <int NB>
inline std::int64_t extract_lane_codes(double*, const std::int64_t*, std::int64_t) {
  return 0;
}
#endif

// Takes the codes out of their slots into the value array, each converted
// to a real (exactly: codes have at most 31 bits).
template <int NB>
[[gnu::always_inline]] inline void extract_codes(double* x, const std::int64_t* ixpak,
                                                 std::int64_t n) {
  using L = CodeLayout<NB>;
  const std::int64_t full = n / L::kPerWord;
  for (std::int64_t w = extract_lane_codes<NB>(x, ixpak, full); w < full; ++w) {
    const auto word = static_cast<std::uint64_t>(ixpak[w]);
    double* v = x + w * L::kPerWord;
    for (int s = 0; s < L::kPerWord; ++s) {
      v[s] = static_cast<double>(static_cast<std::int32_t>((word >> L::shift(s)) & L::kMask));
    }
  }
  const std::int64_t rest = n - full * L::kPerWord;
  if (rest > 0) {
    const auto word = static_cast<std::uint64_t>(ixpak[full]);
    double* v = x + full * L::kPerWord;
    for (int s = 0; s < rest; ++s) {
      v[s] = static_cast<double>(static_cast<std::int32_t>((word >> L::shift(s)) & L::kMask));
    }
  }
}

// Turns the codes held in the value array into decoded values: an
// element-wise loop with no dependence between points.
[[gnu::always_inline]] inline void decode_in_place(double* x, std::int64_t n, const RangeScale k) {
  for (std::int64_t i = 0; i < n; ++i) x[i] = decoded(x[i], k);
}

template <int NB>
[[gnu::always_inline]] inline void decode_values(double* x, const std::int64_t* ixpak,
                                                 std::int64_t n, const RangeScale k) {
  extract_codes<NB>(x, ixpak, n);
  decode_in_place(x, n, k);
}

// Decodes n codes of nbits bits; the hot path of reading packed records.
TOPBIN_WIDE_VECTOR_CLONES
void unpack_values(double* x, const std::int64_t* ixpak, std::int64_t n, std::int64_t nbits,
                   const RangeScale& k) {
  // An explicit switch keeps every width inside this function, so that each
  // processor version compiles its own loops.
  switch (nbits) {
#define TOPBIN_DECODE_WIDTH(NB)        \
  case NB:                             \
    decode_values<NB>(x, ixpak, n, k); \
    return;
    TOPBIN_DECODE_WIDTH(2)
    TOPBIN_DECODE_WIDTH(3)
    TOPBIN_DECODE_WIDTH(4)
    TOPBIN_DECODE_WIDTH(5)
    TOPBIN_DECODE_WIDTH(6)
    TOPBIN_DECODE_WIDTH(7)
    TOPBIN_DECODE_WIDTH(8)
    TOPBIN_DECODE_WIDTH(9)
    TOPBIN_DECODE_WIDTH(10)
    TOPBIN_DECODE_WIDTH(11)
    TOPBIN_DECODE_WIDTH(12)
    TOPBIN_DECODE_WIDTH(13)
    TOPBIN_DECODE_WIDTH(14)
    TOPBIN_DECODE_WIDTH(15)
    TOPBIN_DECODE_WIDTH(16)
    TOPBIN_DECODE_WIDTH(17)
    TOPBIN_DECODE_WIDTH(18)
    TOPBIN_DECODE_WIDTH(19)
    TOPBIN_DECODE_WIDTH(20)
    TOPBIN_DECODE_WIDTH(21)
    TOPBIN_DECODE_WIDTH(22)
    TOPBIN_DECODE_WIDTH(23)
    TOPBIN_DECODE_WIDTH(24)
    TOPBIN_DECODE_WIDTH(25)
    TOPBIN_DECODE_WIDTH(26)
    TOPBIN_DECODE_WIDTH(27)
    TOPBIN_DECODE_WIDTH(28)
    TOPBIN_DECODE_WIDTH(29)
    TOPBIN_DECODE_WIDTH(30)
    TOPBIN_DECODE_WIDTH(31)
    TOPBIN_DECODE_WIDTH(32)
#undef TOPBIN_DECODE_WIDTH
    default:
      return;
  }
}

}  // namespace

// Smallest and largest of x[0..n-1], starting from the given bounds: a value
// replaces a bound only when strictly beyond it, so a NaN never does.  Split
// into independent running bounds for speed; they can differ from a single
// running bound only in the sign of a zero result, which is then taken from
// the first zero of the field, as a single running bound would have it.
void field_bounds(const double* x, std::int64_t n, double& xmin, double& xmax) {
  double lo = xmin;
  double hi = xmax;
  std::int64_t i = 0;
#if defined(__SSE2__)
  if (n >= 4) {
    __m128d lo0 = _mm_set1_pd(lo);
    __m128d lo1 = lo0;
    __m128d hi0 = _mm_set1_pd(hi);
    __m128d hi1 = hi0;
    // minpd(v, b) is v < b ? v : b, maxpd(v, b) is v > b ? v : b.
    for (; i + 4 <= n; i += 4) {
      const __m128d a = _mm_loadu_pd(x + i);
      const __m128d b = _mm_loadu_pd(x + i + 2);
      lo0 = _mm_min_pd(a, lo0);
      lo1 = _mm_min_pd(b, lo1);
      hi0 = _mm_max_pd(a, hi0);
      hi1 = _mm_max_pd(b, hi1);
    }
    double l[4];
    double h[4];
    _mm_storeu_pd(l, lo0);
    _mm_storeu_pd(l + 2, lo1);
    _mm_storeu_pd(h, hi0);
    _mm_storeu_pd(h + 2, hi1);
    for (int j = 0; j < 4; ++j) {
      if (l[j] < lo) lo = l[j];
      if (h[j] > hi) hi = h[j];
    }
  }
#endif
  for (; i < n; ++i) {
    if (x[i] < lo) lo = x[i];
    if (x[i] > hi) hi = x[i];
  }
  if (lo == 0.0 || hi == 0.0) {
    for (std::int64_t j = 0; j < n; ++j) {
      if (x[j] == 0.0) {
        if (lo == 0.0) lo = x[j];
        if (hi == 0.0) hi = x[j];
        break;
      }
    }
  }
  xmin = lo;
  xmax = hi;
}

RangeScale range_scale(double xmin, double xmax, std::int64_t nbits) {
  RangeScale k{};
  const double range = xmax - xmin;
  if (std::fabs(range) <= kSmall) {
    // For a constant field both bounds take the one nearer zero; between
    // bounds of equal size and opposite sign xmin wins.
    if (xmax >= 0.0 && xmin >= 0.0) {
      xmax = xmin;
    } else if (xmax <= 0.0 && xmin <= 0.0) {
      xmin = xmax;
    } else if (std::fabs(xmax) >= std::fabs(xmin)) {
      xmax = xmin;
    } else {
      xmin = xmax;
    }
    k.xmin = xmin;
    k.xmax = xmax;
    k.constant = true;
    k.nbits = nbits;
    return k;
  }
  const double biggest =
      static_cast<double>((std::int64_t{1} << std::min<std::int64_t>(nbits, 31)) - 1);
  k.xmin = xmin;
  k.xmax = xmax;
  k.xscali = range / biggest;
  k.test = k.xscali * 0.5;
  k.xscal = biggest / range;
  k.nbits = nbits;
  return k;
}

void pack_range_part(const RangeScale& k, std::span<double> values, std::span<std::int64_t> words) {
  const auto n = static_cast<std::int64_t>(values.size());
  if (k.constant) {
    std::fill_n(words.begin(), words_for_codes(n, codes_per_word(k.nbits)), 0);
    std::fill(values.begin(), values.end(), k.xmin);
    return;
  }
  codes_in_place(values.data(), n, k);
  // The decoded values follow from the packed codes exactly as a reader
  // gets them.
  with_code_width<2>(k.nbits, [&]<int NB>() {
    pack_codes<NB>(values.data(), words.data(), n);
    decode_values<NB>(values.data(), words.data(), n, k);
  });
}

runtime::Status range_pack(std::span<double> x, std::span<std::int64_t> ixpak, std::int64_t nwds,
                           std::int64_t nbits, double& xmin, double& xmax, std::int64_t kind) {
  if (nbits > 32 || nbits < 2) {
    return runtime::Status(runtime::Code::misfit, 0, 0, "range packing takes 2 to 32 bits a code");
  }
  const std::int64_t n = std::max<std::int64_t>(nwds, 0);
  const std::int64_t words = words_for_codes(n, codes_per_word(nbits));
  if (static_cast<std::int64_t>(x.size()) < n || static_cast<std::int64_t>(ixpak.size()) < words) {
    return runtime::Status(runtime::Code::misfit, 0, 0,
                           "the arrays are shorter than the values or their packed words");
  }
  const auto values = x.first(static_cast<std::size_t>(n));

  if (kind >= 0) {
    xmin = kRangeStart;
    xmax = -kRangeStart;
    field_bounds(values.data(), n, xmin, xmax);
  }
  const RangeScale k = range_scale(xmin, xmax, nbits);
  xmin = k.xmin;
  xmax = k.xmax;
  if (kind >= 0) {
    pack_range_part(k, values, ixpak.first(static_cast<std::size_t>(words)));
  } else if (k.constant) {
    // Unpacking a constant field ignores the codes.
    std::fill(values.begin(), values.end(), xmin);
  } else {
    unpack_values(x.data(), ixpak.data(), n, nbits, k);
  }
  return {};
}

}  // namespace topbin::packing
