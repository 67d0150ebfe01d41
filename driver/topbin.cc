#include "driver/topbin.h"

#include <cmath>
#include <string>

#include "cmdline/jclpnt.h"
#include "driver/cards.h"
#include "driver/usage.h"
#include "fieldio/getfld2.h"
#include "fieldio/label_fields.h"
#include "fieldio/nc4to8.h"
#include "fieldio/prtlab.h"
#include "fieldio/putfld2.h"
#include "fieldio/recget.h"
#include "runtime/format.h"
#include "runtime/stream.h"
#include "runtime/vector_clones.h"
#include "runtime/xit.h"

namespace topbin::driver {
namespace {

constexpr std::int64_t kLabelWords = 8;

// The run's fixed buffers, allocated once: the running maximum, the record
// just read, and the label-and-data buffer handed to the reader and writer.
double b[kMaxValues];
double a[kMaxValues];
std::int64_t icom[kLabelWords + kMaxValues];

void print_counts(std::int64_t nin, std::int64_t nout) {
  std::string first = "0";
  runtime::append_int(first, nin, 10);
  first += " RECORD(S) PROCESSED.";
  std::string second = "0";
  runtime::append_int(second, nout, 10);
  second += " RECORD(S) WRITTEN OUT.";
  runtime::write_line(6, first);
  runtime::write_line(6, second);
}

bool read_next(std::span<double> g) {
  bool ok = false;
  fieldio::getfld2(1, g, -1, -1, -1, -1, icom, kMaxValues, ok);
  if (!ok) fieldio::stop_if_damaged(1, "TOPBIN");
  return ok;
}

struct Counts {
  std::int64_t nin = 0;   // records read
  std::int64_t nout = 0;  // fields written
};

// Walks the input until it ends, writing one field per chunk.
Counts chunk_loop(const ChunkCards& cards) {
  Counts c;
  std::int64_t ir = 0;
  std::int64_t nwds = 0;
  const std::int64_t spectral = fieldio::nc4to8("SPEC");
  const std::int64_t four = fieldio::nc4to8("FOUR");

  for (;;) {
    if (!read_next(b)) {
      if (c.nin == 0) runtime::xit("TOPBIN", -1);
      return c;  // the input ended at a chunk boundary
    }
    ++c.nin;
    if (c.nin == 1) {
      fieldio::prtlab(icom);
      bool overflow = __builtin_mul_overflow(icom[4], icom[5], &nwds);
      if (icom[0] == spectral || icom[0] == four) runtime::xit("TOPBIN", -2);
      // The arrays hold kMaxValues values; a larger grid cannot be folded.
      if (overflow || nwds > kMaxValues) {
        runtime::write_line(6, fieldio::too_small_line(icom, " ARRAY IS TOO SMALL", kMaxValues));
        runtime::xit("TOPBIN", -3);
      }
    }
    normalise_missing(b, nwds);

    ++ir;
    if (ir > cards.irec - 1) ir = 1;
    const std::int64_t length = cards.nrec[ir - 1];
    std::int64_t nr = 1;

    // A length below 2 makes a chunk of the one record already read.
    while (nr < length) {
      if (!read_next(a)) {
        runtime::ListLine(6).text("***WARNING: LAST CHUNK IS INCOMPLETE: NR=").integer(nr).end();
        if (truth(cards.complete)) {
          runtime::ListLine(6).text("***WARNING: SKIP IT.").end();
        } else {
          fieldio::putfld2(2, b, icom, kMaxValues);
          ++c.nout;
        }
        return c;
      }
      ++c.nin;
      ++nr;
      fold_maximum(b, a, nwds);
    }
    fieldio::putfld2(2, b, icom, kMaxValues);
    ++c.nout;
  }
}

}  // namespace

TOPBIN_WIDE_VECTOR_CLONES
void normalise_missing(std::span<double> b_span, std::int64_t nwds) {
  double* bv = b_span.data();
  for (std::int64_t i = 0; i < nwds; ++i) {
    const double bi = bv[i];
    bv[i] = std::fabs(bi - kSpval) < kSpvalt ? kSpval : bi;
  }
}

// Written without branches so that the compiler can vectorise it.  Every
// comparison is evaluated for every point; that adds no floating-point
// exception: a NaN in `a` trips the first comparison either way, and `b` holds
// no NaN (its first record went through the same test in normalise_missing).
TOPBIN_WIDE_VECTOR_CLONES
void fold_maximum(std::span<double> b_span, std::span<const double> a_span, std::int64_t nwds) {
  double* bv = b_span.data();
  const double* av = a_span.data();
  for (std::int64_t i = 0; i < nwds; ++i) {
    const double ai = av[i];
    const double bi = bv[i];
    const bool a_present = std::fabs(ai - kSpval) > kSpvalt;
    const bool b_missing = std::fabs(bi - kSpval) < kSpvalt;
    const bool a_larger = ai > bi;
    bv[i] = (a_present & (b_missing | a_larger)) ? ai : bi;
  }
}

void topbin() {
  std::int64_t nf = 4;
  const std::int64_t unit_list[] = {1, 2, 5, 6};
  // Without both field files the run could only fail later, after the card
  // capture had used up this program's cards in the job's deck.
  const cmdline::RequiredUnit field_files[] = {{1, "input field file"}, {2, "output field file"}};
  const std::string_view usage = usage_text();
  cmdline::jclpnt(nf, unit_list, {field_files, usage.substr(0, usage.find('\n'))});
  runtime::rewind_unit(1);
  runtime::rewind_unit(2);

  static ChunkCards cards;
  read_cards(cards);

  Counts counts = chunk_loop(cards);
  fieldio::prtlab(icom);
  print_counts(counts.nin, counts.nout);
  // The output holds exactly this run's fields, none if it wrote none.
  runtime::truncate_here(2);
  runtime::xit("TOPBIN", 0);
}

}  // namespace topbin::driver
