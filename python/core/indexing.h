// The label index and the reads by position over any source of bytes: a
// descriptor, the bytes of a whole file, or a remote object whose bytes a
// Python callable fetches (remote_source.cc).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "core/results.h"
#include "fieldio/format/byte_source.h"

namespace topbin::python {

using Int64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using OutArray = py::array_t<double, py::array::c_style>;

// (offsets, table, status): where each field's values start, its label
// words (one row of 8 a field) and what indexing met: ok, or the status of
// the field where it stopped.  Call it with the GIL held; it releases the GIL while
// it reads.
py::tuple index_of(const fieldio::ByteSource& file, const std::string& name);

// Reads the indexed fields `fields` (-1: a row of missing values) of `file`
// into the rows of `out`; a status whose field is the failing field's, its
// reason naming the file `name`.  Call it with the GIL held; it releases
// the GIL while it reads.
runtime::Status read_indexed(const fieldio::ByteSource& file, const Int64Array& offsets,
                             const Int64Array& table, const Int64Array& fields, OutArray& out,
                             bool nan, const std::string& name);

}  // namespace topbin::python
