/*
 * Packs a field into its record by running the shared codec and turning the status it returns into
 * either a plain return or a stopped run. The label's density is settled and its notes are printed
 * before packing, so a label printed on refusal already carries the settled density.
 * PackerMessages belongs to the caller and is the only state carried from one call to the next.
 */
#include "fieldio/suite/recpk2.h"

#include <limits>
#include <string>
#include <string_view>

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/suite/label_fields.h"
#include "fieldio/suite/lblchk.h"
#include "fieldio/suite/prtlab.h"
#include "runtime/text_lines.h"
#include "runtime/unchecked_size.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

using runtime::Code;
using runtime::Status;
using runtime::unchecked_size;

namespace {

void print_density_warning() {
  runtime::write_line(runtime::kListingUnit, "");
  runtime::write_line(runtime::kListingUnit, std::string("0 ").append(kDensityCapWarning));
  runtime::write_line(runtime::kListingUnit, "");
}

void print_density3_advisory() {
  runtime::write_line(runtime::kListingUnit, "");
  runtime::write_line(
      6, "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A");
  runtime::write_line(
      6, "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME");
  runtime::write_line(runtime::kListingUnit, "                     DATA STORAGE SPACE).");
  runtime::write_line(runtime::kListingUnit, "");
}

constexpr std::string_view kPackerMisfit =
    "the label does not match the arrays handed to the packer";

// ibuf must hold at least kLabelWords words, because first() on a shorter span is undefined. Being
// noreturn, it lets the switch in recpk2 end its cases without a break.
[[noreturn]] void refuse(std::span<const std::int64_t> ibuf, std::string_view routine,
                         std::int64_t status, std::string_view reason) {
  prtlab(ibuf.first(kLabelWords));
  runtime::xit(routine, status, reason);
}

// Raises the exception that range packing raises on such values: with
// floating-point traps enabled the run stops there, as it would inside the
// packer.
void raise_range_exception(RangeFault fault) {
  // volatile keeps the arithmetic at run time; folded by the compiler, it would raise nothing.
  volatile double operand = 0.0;
  if (fault == RangeFault::not_finite) {
    // 0.0 / 0.0 is an invalid operation.
    operand = operand / operand;
  } else if (fault == RangeFault::overflow) {
    operand = std::numeric_limits<double>::max();
    operand = operand * 2.0;
  }
}

}  // namespace

void print_density_notes(const Density& notes, PackerMessages& messages) {
  if (notes.capped && !messages.density_capped) {
    print_density_warning();
    messages.density_capped = true;
  }
  if (notes.three && !messages.density_three) {
    print_density3_advisory();
    messages.density_three = true;
  }
}

// The suite's routines: the same codec, with the messages and the stops.

void recpk2(std::span<std::int64_t> ibuf, std::int64_t maxpk, std::span<double> lcm,
            PackerMessages& messages) {
  require_label_words(ibuf, "RECPK2");
  print_density_notes(settle_density(ibuf.first(kLabelWords)), messages);
  const Status packed = pack_record(ibuf, maxpk, lcm);
  switch (packed.code()) {
    case Code::ok:
      return;
    case Code::unpackable: {
      // The values pack_record looked at: sized and within lcm, or it
      // would have refused otherwise.
      const RecordShape shape = record_shape(ibuf.first(kLabelWords)).value();
      // A spectral field's first value travels in the header and is not range packed, so the scan
      // skips it: of 6 reals, the 5 from lcm[1] on are looked at. Without traps the call returns
      // and refuse ends the run.
      raise_range_exception(
          range_fault(lcm.subspan(shape.spectral ? 1 : 0, unchecked_size(shape.codes))));
      refuse(ibuf, "RECPK2", -3, packed.reason());
    }
    case Code::bad_density:
    case Code::bad_dimensions:
      reject_label(ibuf.first(kLabelWords), packed);
    case Code::too_large:
      refuse(ibuf, "RECPK2", -2, packed.reason());
    default:
      refuse(ibuf, "RECPK2", -3, kPackerMisfit);
  }
}

}  // namespace topbin::fieldio
