#include "fieldio/lblchk.h"

#include <limits>
#include <string>

#include "fieldio/label_fields.h"
#include "fieldio/nc4to8.h"
#include "fieldio/record_size.h"
#include "runtime/stream.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

namespace {

constexpr std::int64_t kMaxDensity = 32;

[[noreturn]] void reject(std::span<const std::int64_t> ibuf, std::int64_t status) {
  std::string line = " ";
  append_label_fields(line, ibuf);
  runtime::write_line(6, line);
  runtime::xit("LBLCHK", status,
               status == -1 ? "a label's packing density " + std::to_string(ibuf[7]) +
                                  " is outside -32..32"
                            : "a label's dimensions " + std::to_string(ibuf[4]) + " x " +
                                  std::to_string(ibuf[5]) + " are too large to compute with");
}

}  // namespace

void lblchk(std::int64_t& len, std::int64_t& nwds, std::int64_t& npack,
            std::span<const std::int64_t> ibuf) {
  require_label_words(ibuf, "LBLCHK");
  const std::int64_t kind = ibuf[0];
  const std::int64_t word8 = ibuf[7];

  // The most negative word has no magnitude; it is as much out of range as 33.
  if (word8 == std::numeric_limits<std::int64_t>::min()) reject(ibuf, -1);
  const std::int64_t density = word8 < 0 ? -word8 : word8;
  if (density > kMaxDensity) reject(ibuf, -1);

  const bool spectral = kind == nc4to8("SPEC");
  const bool four = kind == nc4to8("FOUR");
  const bool labl = kind == nc4to8("LABL");

  // A label record always carries ten text words, so its dimensions are
  // never multiplied and cannot be refused.
  std::int64_t values = 10;
  if (!labl) {
    if (__builtin_mul_overflow(ibuf[4], ibuf[5], &values)) reject(ibuf, -2);
    if ((spectral || four) && __builtin_mul_overflow(values, 2, &values)) reject(ibuf, -2);
  }

  // Lengths on the 64-bit word model: label and data words are machine words,
  // integers as wide as reals.
  std::int64_t total = 0;
  if (density <= 1) {
    if (__builtin_add_overflow(values, 8, &total)) reject(ibuf, -2);
  } else {
    const std::int64_t per_word = values_per_word(density);
    if (spectral) {
      std::int64_t packed_count = 0;
      if (__builtin_sub_overflow(values, 1, &packed_count)) reject(ibuf, -2);
      // At least two values per word: the sum stays far from the limits.
      total = 11 + packed_words(packed_count, per_word);
    } else {
      total = 10 + packed_words(values, per_word);
    }
  }

  len = total;
  nwds = values;
  npack = density;
}

}  // namespace topbin::fieldio
