#include "runtime/word_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/coding.h"
#include "runtime/vector_clones.h"

namespace topbin::runtime {
namespace {

constexpr std::size_t kBlockBytes = 4096;
// How far ahead of the copy the source is requested: two pages keeps the
// next fetches in flight without evicting what is being copied.
constexpr std::size_t kAheadBytes = 2 * kBlockBytes;
constexpr std::size_t kCacheLine = 64;
constexpr std::int64_t kNegativeZero = std::numeric_limits<std::int64_t>::min();

// Requests the block that starts kAheadBytes after `done`, where it lies
// inside the n source bytes.
inline void request_ahead(const std::byte* src, std::size_t done, std::size_t n) {
  if (n - done <= kAheadBytes) return;
  const std::size_t from = done + kAheadBytes;
  const std::size_t to = std::min(n, from + kBlockBytes);
  for (std::size_t at = from; at < to; at += kCacheLine) __builtin_prefetch(src + at);
}

// One block of words into reals; a nonzero result when a negative zero passed.
TOPBIN_VECTOR_CLONES
std::int64_t copy_block(double* dest, const std::byte* src, std::size_t words) {
  std::int64_t found = 0;
  for (std::size_t i = 0; i < words; ++i) {
    std::int64_t w;
    std::memcpy(&w, src + i * sizeof w, sizeof w);
    found |= static_cast<std::int64_t>(w == kNegativeZero);
    dest[i] = coding::real_of(w);
  }
  return found;
}

}  // namespace

void copy_ahead(std::byte* dest, const std::byte* src, std::size_t n) {
  for (std::size_t done = 0; done < n; done += kBlockBytes) {
    request_ahead(src, done, n);
    std::memcpy(dest + done, src + done, std::min(kBlockBytes, n - done));
  }
}

bool copy_reals_ahead(std::span<double> dest, const std::byte* src) {
  constexpr std::size_t kBlockWords = kBlockBytes / sizeof(double);
  const std::size_t n = dest.size();
  const std::size_t n_bytes = n * sizeof(double);
  std::int64_t found = 0;
  for (std::size_t i = 0; i < n; i += kBlockWords) {
    request_ahead(src, i * sizeof(double), n_bytes);
    found |= copy_block(dest.data() + i, src + i * sizeof(double), std::min(kBlockWords, n - i));
  }
  return found != 0;
}

TOPBIN_VECTOR_CLONES
bool holds_negative_zero(std::span<const double> values) {
  std::int64_t found = 0;
  for (double v : values) found |= static_cast<std::int64_t>(coding::bits_of(v) == kNegativeZero);
  return found != 0;
}

}  // namespace topbin::runtime
