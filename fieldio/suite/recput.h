// Writing a field: a label record and its data record.
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/suite/field_put.h"

namespace topbin::fieldio {

// Appends the field in ibuf to stream `nf`: the label ibuf[0..7] (memory
// form, word 8 as it stands) and its D data words ibuf[8 .. 7+D], D from
// lblchk.  Text (kind and name, the data of "LABL" and "CHAR") goes to the
// file in file form; ibuf holds on return exactly what it held on entry.
// Ends the run: in lblchk for a density out of range; with xit("RECPUT", -3)
// after the label and the room on unit 6 when D exceeds ibuf.size() - 8
// (nothing written); xit("RECPUT", -1) when the label record cannot be
// written; xit("RECPUT", -2) when the data record cannot.  After a failed
// write a regular file is cut back to where it ended before this field (its
// label record goes too), so it holds whole fields only; a pipe or device is
// left as it is.  The reason on standard error names the file, the system's
// reason and the whole fields written before (counted from the last open or
// rewind of the stream).  recput is FieldPut's begin, write and finish in a
// row.
void recput(std::int64_t nf, std::span<std::int64_t> ibuf);

}  // namespace topbin::fieldio
