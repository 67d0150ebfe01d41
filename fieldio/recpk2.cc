#include "fieldio/recpk2.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "fieldio/field_limits.h"
#include "fieldio/lblchk.h"
#include "fieldio/nc4to8.h"
#include "fieldio/prtlab.h"
#include "packing/code_layout.h"
#include "packing/ieee.h"
#include "packing/paczyn.h"
#include "runtime/coding.h"
#include "runtime/stream.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

using packing::decodr2;
using packing::encodr2;
using packing::ieeepk;
using packing::ieeeup;
using packing::paczyn;
using packing::words_for_codes;

namespace {

// Once-per-run message flags: the density warning and the density-3 advisory.
bool ipkgt4 = false;
bool ipk3wr = false;

constexpr std::int64_t kHighestWrittenDensity = 4;

void print_density_warning() {
  runtime::write_line(6, "");
  runtime::write_line(
      6, "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.");
  runtime::write_line(6, "");
}

void print_density3_advisory() {
  runtime::write_line(6, "");
  runtime::write_line(
      6, "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A");
  runtime::write_line(
      6, "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME");
  runtime::write_line(6, "                     DATA STORAGE SPACE).");
  runtime::write_line(6, "");
}

// What one data record occupies, for the density in use: the words of the
// record that are read or written, and the words of the field.
struct RecordShape {
  std::int64_t density = 0;  // in use: 0, 1, or 2..32 (range packed)
  bool spectral = false;     // "SPEC" range packed: first value in the header
  std::int64_t header = 0;   // header words before the codes
  std::int64_t n = 0;        // values that go through range packing
  std::int64_t data_words = 0;
  std::int64_t field_words = 0;
};

// Labels with a negative value count (negative dimensions) move no values;
// a range-packed record still has its header words.
RecordShape shape_of(std::int64_t density, std::int64_t nwds, bool spectral) {
  RecordShape s;
  s.density = density;
  if (density <= 1) {
    s.data_words = std::max<std::int64_t>(nwds, 0);
    s.field_words = s.data_words;
    return s;
  }
  s.spectral = spectral;
  s.header = spectral ? 3 : 2;
  s.n = spectral ? (nwds > 0 ? nwds - 1 : 0) : std::max<std::int64_t>(nwds, 0);
  const std::int64_t per_word = 2 * (32 / (64 / density));
  s.data_words = s.header + words_for_codes(s.n, per_word);
  s.field_words = s.n + (spectral ? 1 : 0);
  return s;
}

bool fits(std::int64_t words, std::size_t room) { return words <= static_cast<std::int64_t>(room); }

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// A label buffer shorter than a label is a programming error of the caller.
void require_label(std::span<const std::int64_t> ibuf, std::string_view routine) {
  if (static_cast<std::int64_t>(ibuf.size()) < kLabelWords) {
    runtime::stop_with_message(std::string(routine) + ": BUFFER SHORTER THAN A LABEL");
  }
}

[[noreturn]] void refuse(std::span<const std::int64_t> ibuf, std::string_view routine,
                         std::int64_t status, std::string_view reason) {
  prtlab(ibuf.first(kLabelWords));
  runtime::xit(routine, status, reason);
}

}  // namespace

void reset_packer_messages() {
  ipkgt4 = false;
  ipk3wr = false;
}

void recpk2(std::span<std::int64_t> ibuf, std::int64_t maxpk, std::span<double> lcm) {
  require_label(ibuf, "RECPK2");
  std::int64_t& word8 = ibuf[7];
  if (word8 > kHighestWrittenDensity || word8 < -kHighestWrittenDensity) {
    word8 = word8 > 0 ? kHighestWrittenDensity : -kHighestWrittenDensity;
    if (!ipkgt4) {
      print_density_warning();
      ipkgt4 = true;
    }
  }
  if ((word8 == 3 || word8 == -3) && !ipk3wr) {
    print_density3_advisory();
    ipk3wr = true;
  }
  const std::int64_t kind = ibuf[0];
  const bool text = kind == nc4to8("CHAR") || kind == nc4to8("LABL");
  // Text words do not survive range packing: a "CHAR" record is written
  // unpacked, and its label says so, so that it reads back as the same text.
  if (kind == nc4to8("CHAR") && (word8 >= 2 || word8 <= -2)) word8 = word8 > 0 ? 1 : -1;

  std::int64_t len = 0;
  std::int64_t nwds = 0;
  std::int64_t npack = 0;
  lblchk(len, nwds, npack, ibuf.first(kLabelWords));
  const RecordShape shape = shape_of(npack, nwds, kind == nc4to8("SPEC"));

  if (std::max(len - kLabelWords, shape.data_words) > maxpk) refuse(ibuf, "RECPK2", -2, "the packed field would not fit the record buffer");
  // The caller's arrays bound every access, whatever maxpk and the label say.
  if (!fits(shape.data_words, ibuf.size() - kLabelWords) || !fits(shape.field_words, lcm.size())) {
    refuse(ibuf, "RECPK2", -3, "the label does not match the arrays handed to the packer");
  }
  const auto data = ibuf.subspan(kLabelWords, at(shape.data_words));

  if (shape.density == 0 || (shape.density == 1 && text)) {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = coding::bits_of(lcm[i]);
    return;
  }
  if (shape.density == 1) {
    ieeepk(nwds, lcm, data);
    return;
  }
  word8 = npack;
  const auto values = lcm.subspan(shape.spectral ? 1 : 0, at(shape.n));
  double xmin = 0.0;
  double xmax = 0.0;
  paczyn(values, data.subspan(at(shape.header)), shape.n, 64 / npack, xmin, xmax, 1);
  encodr2(data[0], xmin);
  encodr2(data[1], xmax);
  if (shape.spectral) encodr2(data[2], lcm[0]);
}

void recup2(std::span<double> lcm, std::span<std::int64_t> ibuf) {
  require_label(ibuf, "RECUP2");
  std::int64_t len = 0;
  std::int64_t nwds = 0;
  std::int64_t npack = 0;
  lblchk(len, nwds, npack, ibuf.first(kLabelWords));
  const std::int64_t kind = ibuf[0];
  const RecordShape shape = shape_of(npack, nwds, kind == nc4to8("SPEC"));
  if (!fits(shape.data_words, ibuf.size() - kLabelWords) || !fits(shape.field_words, lcm.size())) {
    refuse(ibuf, "RECUP2", -1, "the label does not match the arrays handed to the unpacker");
  }
  // With a negative value count (negative dimensions) a range-packed record
  // can be shorter than its header words.  It holds no value, and the words
  // past its end are whatever the buffer held before, so nothing is decoded.
  if (shape.density >= 2 && len - kLabelWords < shape.header) return;
  const auto data = ibuf.subspan(kLabelWords, at(shape.data_words));

  const bool text = kind == nc4to8("CHAR") || kind == nc4to8("LABL");
  if (shape.density == 0 || (shape.density == 1 && text)) {
    for (std::size_t i = 0; i < data.size(); ++i) lcm[i] = coding::real_of(data[i]);
    return;
  }
  if (shape.density == 1) {
    ieeeup(nwds, lcm, data);
    return;
  }
  double xmin = 0.0;
  double xmax = 0.0;
  decodr2(data[0], xmin);
  decodr2(data[1], xmax);
  if (shape.spectral) decodr2(data[2], lcm[0]);
  const auto values = lcm.subspan(shape.spectral ? 1 : 0, at(shape.n));
  paczyn(values, data.subspan(at(shape.header)), shape.n, 64 / npack, xmin, xmax, -1);

  // The imaginary parts that the format defines as zero are set exactly to
  // zero, which range packing alone would only approximate.  Both loops stop
  // at the end of the field whatever extra and the dimensions say.
  if (shape.spectral) {
    const std::int64_t extra = ibuf[6];
    const std::int64_t count = extra <= 99999 ? extra / 1000 : extra / 10000;
    for (std::int64_t k = 0, i = 1; k < count && i < nwds; ++k, i += 2) lcm[at(i)] = 0.0;
  } else if (kind == nc4to8("FOUR")) {
    const std::int64_t dim1 = ibuf[4];
    const std::int64_t dim2 = ibuf[5];
    if (dim1 > 0 && dim2 > 0) {
      for (std::int64_t r = 0, i = 1; r < dim2 && i < nwds; ++r) {
        lcm[at(i)] = 0.0;
        if (dim1 > (nwds - i) / 2) break;  // the next row starts past the field
        i += 2 * dim1;
      }
    }
  }
}

}  // namespace topbin::fieldio
