#include "fieldio/suite/sbytesb.h"

#include <string>
#include <string_view>

#include "packing/bit_fields.h"
#include "runtime/machtyp.h"
#include "runtime/text_lines.h"
#include "runtime/units.h"
#include "runtime/xit.h"

namespace topbin::fieldio {
namespace {

// Width and machine model checks shared by both directions.  A machine model
// still 0 (the binder has not filled it) is the build's own answer, 1.  Model 2
// keeps the same layout in pairs of 32-bit words, which on 64-bit words is
// exactly the 64-bit path, so both take it.
void check_width_and_machine(std::int64_t nbits, const runtime::Machtyp& machtyp,
                             std::string_view nbits_line, std::string_view machine_line) {
  if (nbits < 1 || nbits > 32) {
    runtime::write_line(runtime::kListingUnit, nbits_line);
    runtime::abnormal_end();
  }
  std::int64_t machine = machtyp.machine;
  if (machine == 0) machine = runtime::me32o64();
  if (machine != 1 && machine != 2) {
    runtime::write_line(runtime::kListingUnit, machine_line);
    runtime::abnormal_end();
  }
}

// Arrays too short for the codes: a programming error of the caller.
void require_room(const runtime::Status& moved, std::string_view routine) {
  if (!moved.ok()) {
    runtime::internal_error(std::string(routine) + ": ARRAY SHORTER THAN THE CODE COUNT");
  }
}

}  // namespace

void sbytesb(std::span<std::int64_t> jpak, std::span<const std::int64_t> j, std::int64_t nbits,
             std::int64_t idim, const runtime::Machtyp& machtyp) {
  check_width_and_machine(nbits, machtyp, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL.",
                          "0*** ERROR *** SBYTESB: ILLEGAL MACHINE TYPE.");
  require_room(packing::store_bit_fields(jpak, j, nbits, idim), "SBYTESB");
}

void gbytesb(std::span<const std::int64_t> jpak, std::span<std::int64_t> j, std::int64_t nbits,
             std::int64_t idim, const runtime::Machtyp& machtyp) {
  check_width_and_machine(nbits, machtyp, "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL.",
                          "0*** ERROR *** GBYTESB: ILLEGAL MACHINE TYPE.");
  require_room(packing::take_bit_fields(jpak, j, nbits, idim), "GBYTESB");
}

}  // namespace topbin::fieldio
