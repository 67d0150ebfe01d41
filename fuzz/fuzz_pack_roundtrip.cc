// A label and values built from the input bytes are written with a
// FieldWriter and read back with a FieldReader.  Checks, against properties
// worked out here rather than by the packer:
// - the label the writer hands back and the label read back are the label as
//   written: density capped at 4 with its sign, a "CHAR" label of density 2
//   or more written at 1 with its sign, a range-packed density made
//   positive; the other words unchanged;
// - the reader gives the label's value count and writes no value past it
//   (but the first value of a range-packed "SPEC" record, always stored);
// - densities 0 and 1 bring every word back (a negative zero becomes +0 at
//   density 1 on numeric fields);
// - range packing brings the minimum and maximum back exactly, every value
//   within half a code step, and leaves in the caller's array the values the
//   reader gets.
// Inputs that range packing does not handle (NaN, infinities, a range that
// overflows) are skipped where they would be range packed, and so is every
// input on which the write or the read raised a floating-point exception that
// the program traps: the real program ends the run there.
#include <fenv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/field_file.h"
#include "fuzz/fuzz_harness.h"
#include "runtime/coding.h"

namespace {

using topbin::fuzz::check;

using topbin::fieldio::kDensity;
using topbin::fieldio::kKind;
using topbin::fieldio::kLabelWords;
using topbin::fieldio::kMaxValues;

using topbin::runtime::Code;
using topbin::runtime::Status;

double g[kMaxValues];
double back[kMaxValues];
constexpr std::int64_t kPoison = 0x7FF4000000000000;  // a signalling NaN

// Four-character words in memory form: the characters, then four blanks.
constexpr std::int64_t four_chars(const char (&s)[5]) {
  return topbin::coding::word_of_chars(std::string_view(s, 4));
}

enum Kind { kGrid, kZonl, kSpec, kFour, kLabl, kChar, kKinds };
constexpr std::array<std::int64_t, kKinds> kKindWords = {four_chars("GRID"), four_chars("ZONL"),
                                                         four_chars("SPEC"), four_chars("FOUR"),
                                                         four_chars("LABL"), four_chars("CHAR")};

// Reads the input bytes in order; zeros once they run out.
class ByteSource {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  double real() {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(byte()) << (8 * i);
    return std::bit_cast<double>(u);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct Case {
  Kind kind;
  std::int64_t dim1;
  std::int64_t dim2;
  std::int64_t extra;
  std::int64_t density;  // label word 8 as given
  std::int64_t nwds;     // values of the field
};

// The label word 8 the writer puts in the file.
std::int64_t written_density(const Case& c) {
  std::int64_t d = c.density;
  if (d > 4) d = 4;
  if (d < -4) d = -4;
  if (c.kind == kChar && (d >= 2 || d <= -2)) d = d > 0 ? 1 : -1;
  if (d >= 2 || d <= -2) d = d > 0 ? d : -d;
  return d;
}

// Indices that the reader sets to zero in a range-packed record: the
// imaginary parts of the first extra/1000 complex values of "SPEC", of the
// first value of every row of "FOUR".
std::vector<bool> zeroed_on_read(const Case& c) {
  std::vector<bool> zero(static_cast<std::size_t>(c.nwds), false);
  if (c.kind == kSpec) {
    const std::int64_t count = c.extra <= 99999 ? c.extra / 1000 : c.extra / 10000;
    for (std::int64_t k = 0; k < count && 2 * k + 1 < c.nwds; ++k) {
      zero[static_cast<std::size_t>(2 * k + 1)] = true;
    }
  } else if (c.kind == kFour && c.dim1 > 0 && c.dim2 > 0) {
    for (std::int64_t r = 0; r < c.dim2; ++r) {
      const std::int64_t i = 1 + 2 * c.dim1 * r;
      if (i < c.nwds) zero[static_cast<std::size_t>(i)] = true;
    }
  }
  return zero;
}

void check_label(const std::int64_t* label, const std::int64_t* written, std::int64_t density,
                 const char* what) {
  for (std::size_t i = kKind; i < kDensity; ++i) {
    check(label[i] == written[i], std::string(what) + ": label word");
  }
  check(label[kDensity] == density, std::string(what) + ": density word");
}

void check_exact(const Case& c, bool numeric_ieee, const std::vector<double>& original) {
  for (std::int64_t i = 0; i < c.nwds; ++i) {
    const auto k = static_cast<std::size_t>(i);
    std::int64_t expected = std::bit_cast<std::int64_t>(original[k]);
    if (numeric_ieee && expected == std::bit_cast<std::int64_t>(-0.0)) expected = 0;
    check(std::bit_cast<std::int64_t>(back[k]) == expected, "density 0/1 word changed");
  }
}

// False when range packing is not meant to handle the values.
bool packable(const std::vector<double>& v, std::size_t first, double& lo, double& hi,
              std::size_t& at_lo, std::size_t& at_hi) {
  lo = 1.E38;
  hi = -1.E38;
  at_lo = at_hi = v.size();
  for (std::size_t i = first; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) return false;
    if (v[i] < lo) lo = v[i], at_lo = i;
    if (v[i] > hi) hi = v[i], at_hi = i;
  }
  return std::isfinite(hi - lo);
}

// Finite values (the "SPEC" first value aside) whose range, measured from
// the running bounds' start values of +-1.E38, is below a quarter of the
// largest real.
bool ordinary_field(const Case& c, const std::vector<double>& v) {
  const std::size_t first = c.kind == kSpec ? 1 : 0;
  double lo = 1.E38;
  double hi = -1.E38;
  for (std::size_t i = first; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) return false;
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  return hi / 4 - lo / 4 < DBL_MAX / 16;
}

void check_packed(const Case& c, std::int64_t density, const std::vector<double>& original) {
  const std::size_t first = c.kind == kSpec ? 1 : 0;
  if (static_cast<std::size_t>(c.nwds) <= first) return;
  double lo = 0, hi = 0;
  std::size_t at_lo = 0, at_hi = 0;
  if (!packable(original, first, lo, hi, at_lo, at_hi)) return;
  const std::vector<bool> zero = zeroed_on_read(c);
  const auto n = static_cast<std::size_t>(c.nwds);
  if (c.kind == kSpec) {
    // The first value is stored as a binary64 word; only a negative zero
    // changes (to +0).
    std::int64_t expected = std::bit_cast<std::int64_t>(original[0]);
    if (expected == std::bit_cast<std::int64_t>(-0.0)) expected = 0;
    check(std::bit_cast<std::int64_t>(back[0]) == expected, "SPEC first value not exact");
  }

  for (std::size_t i = first; i < n; ++i) {
    if (zero[i]) {
      check(back[i] == 0.0 && !std::signbit(back[i]), "imaginary part not set to zero");
    } else {
      check(back[i] == g[i], "writer's values differ from the reader's");
    }
  }
  const double range = hi - lo;
  if (range <= 1.E-38) {
    // A constant field: every value becomes the bound nearer zero, which lies
    // within the field's tiny range of each value.
    for (std::size_t i = first; i < n; ++i) {
      if (zero[i]) continue;
      check(back[i] == lo || back[i] == hi, "constant field not brought to a bound");
      check(std::fabs(back[i] - original[i]) <= 1.E-38, "constant field value moved too far");
    }
    return;
  }
  if (lo < 1.E38 && hi > -1.E38) {
    // Both bounds come from the field (the running bounds start at +-1.E38).
    if (!zero[at_lo]) check(back[at_lo] == original[at_lo], "minimum not exact");
    if (!zero[at_hi]) check(back[at_hi] == original[at_hi], "maximum not exact");
  }
  const int nbits = static_cast<int>(64 / density);
  const double maxint = std::ldexp(1.0, std::min(nbits, 31)) - 1.0;
  const double bmin = std::min(lo, 1.E38);
  const double bmax = std::max(hi, -1.E38);
  const double half_step = (bmax - bmin) / maxint / 2.0;
  const double magnitude = std::max(std::fabs(bmin), std::fabs(bmax));
  const double slack = half_step * 1.E-9 + 8.0 * DBL_EPSILON * magnitude;
  for (std::size_t i = first; i < n; ++i) {
    if (zero[i]) continue;
    check(std::fabs(back[i] - original[i]) <= half_step + slack,
          "value off by more than half a step");
  }
}

void run_case(const Case& c, const std::vector<double>& values, int fd) {
  for (std::size_t i = 0; i < values.size(); ++i) g[i] = values[i];
  std::int64_t label[kLabelWords] = {kKindWords[static_cast<std::size_t>(c.kind)],
                                     7,
                                     four_chars("TEMP"),
                                     500,
                                     c.dim1,
                                     c.dim2,
                                     c.extra,
                                     c.density};
  std::int64_t written[kLabelWords];
  std::copy_n(label, kLabelWords, written);

  topbin::fieldio::FieldWriter writer(fd, "roundtrip.fld");
  std::feclearexcept(FE_ALL_EXCEPT);
  const Status put = writer.write(written, g);
  const int write_flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  const bool write_trapped = write_flags != 0;
  check(put.ok(), "field not written: " + put.reason());
  const std::int64_t density = written_density(c);
  check_label(written, label, density, "label handed back by the writer");

  check(::lseek(fd, 0, SEEK_SET) == 0, "cannot rewind the written file");
  topbin::fieldio::FieldReader reader(fd, "roundtrip.fld");
  // Values past the field are poisoned with a signalling NaN: the reader must
  // leave them as they are.
  std::fill_n(back, kMaxValues, std::bit_cast<double>(kPoison));
  std::int64_t rlabel[kLabelWords];
  std::feclearexcept(FE_ALL_EXCEPT);
  const auto got = reader.next(rlabel, back);
  const int read_flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  const bool read_trapped = read_flags != 0;
  check(got.ok(), "written field not read back: " + got.status().reason());
  check(got.ok() && got->count == c.nwds, "value count read back is not the label's");
  // A range-packed "SPEC" record always carries its first value, and the
  // reader stores it even where the label's dimensions give no values.
  const bool spectral_packed = c.kind == kSpec && (density >= 2 || density <= -2);
  const std::int64_t untouched = std::max<std::int64_t>(c.nwds, spectral_packed ? 1 : 0);
  for (std::int64_t i = untouched; i < kMaxValues; ++i) {
    check(std::bit_cast<std::int64_t>(back[i]) == kPoison, "a value written past the field");
  }
  std::int64_t next_label[kLabelWords];
  check(reader.next(next_label, std::span<double>{}).status().is(Code::end),
        "the written file does not end after its field");

  check_label(rlabel, label, density, "label read back");
  const std::int64_t npack = density < 0 ? -density : density;
  const bool text = c.kind == kLabl || c.kind == kChar;
  if (npack <= 1) {
    // Values are copied as bits: nothing there may trap.
    check(!write_trapped && !read_trapped, "density 0/1 raised a trapping exception");
    check_exact(c, npack == 1 && !text, values);
  } else {
    // A field of finite values whose range stays well below the largest real
    // must pack and unpack without a trap; only the others may trap.
    if (ordinary_field(c, values)) {
      check(!write_trapped, "ordinary field raised a trapping exception while written (" +
                                std::to_string(write_flags) + ")");
      check(!read_trapped, "ordinary field raised a trapping exception while read (" +
                               std::to_string(read_flags) + ")");
    }
    if (!write_trapped && !read_trapped) check_packed(c, npack, values);
  }
}

}  // namespace

extern "C" int TOPBIN_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  ByteSource in(data, size);
  Case c{};
  c.kind = static_cast<Kind>(in.byte() % kKinds);
  c.dim1 = static_cast<std::int64_t>(in.byte() % 10) - 1;  // -1 .. 8
  c.dim2 = static_cast<std::int64_t>(in.byte() % 6) - 1;   // -1 .. 4
  static constexpr std::int64_t kExtras[] = {0, 999, 1000, 3000, 99999, 150000};
  c.extra = kExtras[in.byte() % 6];
  c.density = static_cast<std::int64_t>(in.byte() % 81) - 40;  // -40 .. 40
  if (c.kind == kLabl) {
    c.nwds = 10;
  } else {
    c.nwds = c.dim1 * c.dim2 * (c.kind == kSpec || c.kind == kFour ? 2 : 1);
  }
  if (c.nwds < 0) c.nwds = 0;
  std::vector<double> values(static_cast<std::size_t>(c.nwds));
  for (double& v : values) v = in.real();

  const int fd = topbin::fuzz::scratch_fd(nullptr, 0);
  run_case(c, values, fd);
  ::close(fd);
  return 0;
}
