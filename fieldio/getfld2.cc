/*
 * Fetches one field and unpacks it into the caller's array, checking in between that the value
 * count derived from its label fits that array.
 */
#include "fieldio/getfld2.h"

#include <string>

#include "fieldio/label_fields.h"
#include "fieldio/lblchk.h"
#include "fieldio/reasons.h"
#include "fieldio/recget.h"
#include "fieldio/recpk2.h"
#include "runtime/text_lines.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

void getfld2(std::int64_t nf, std::span<double> g, std::int64_t kind, std::int64_t nstep,
             std::int64_t name, std::int64_t level, std::span<std::int64_t> ibuf,
             std::int64_t maxpk, bool& ok) {
  bool direct = false;
  recget(nf, kind, nstep, name, level, ibuf, maxpk, ok, g, direct);
  // With `direct` set, neither the size check nor the unpacking from `ibuf` below runs.
  if (!ok || direct) return;
  require_values_fit(ibuf, static_cast<std::int64_t>(g.size()));
  fieldio::recup2(g, ibuf);
}

void require_values_fit(std::span<const std::int64_t> ibuf, std::int64_t capacity) {
  std::int64_t len = 0, nwds = 0, npack = 0;
  lblchk(len, nwds, npack, ibuf);
  // A count equal to `capacity` passes: 100 values fit an array of 100, 101 do not.
  if (nwds > capacity) {
    runtime::write_line(6, too_small_line(ibuf, " ARRAY IS TOO SMALL", capacity));
    runtime::xit("GETFLD2", -1, too_many_values_reason(nwds, capacity));
  }
}

}  // namespace topbin::fieldio
