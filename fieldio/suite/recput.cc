/*
 * Appends one field through a FieldPut object that lives for one call.
 */
#include "fieldio/suite/recput.h"

#include "fieldio/suite/field_put.h"

namespace topbin::fieldio {

void recput(std::int64_t nf, std::span<std::int64_t> ibuf) {
  FieldPut put;
  put.begin(nf, ibuf);
  put.write();
  put.finish();
}

}  // namespace topbin::fieldio
