// The label index and the reads by position over any source of bytes: a
// descriptor, the bytes of a whole file, or a remote object whose bytes a
// Python callable fetches (remote_source.cc).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/results.h"
#include "fieldio/format/byte_source.h"

namespace topbin::python {

using Int64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using OutArray = py::array_t<double, py::array::c_style>;

// Told by the index where the label record of the field after the one it
// has just located starts (`next`), and how many bytes that field took
// (`stride`), before that field is located: a source that fetches from afar
// fetches the labels it expects further on in one go.
class LabelsAhead {
 public:
  virtual ~LabelsAhead() = default;
  virtual void next_label_at(std::int64_t next, std::int64_t stride) const = 0;
};

// (offsets, table, status): where each field's values start, its label
// words (one row of 8 a field) and what indexing met: ok, or the status of
// the field where it stopped.  Call it with the GIL held; it releases the GIL while
// it reads.  `ahead`, when given, is told of every field located.
py::tuple index_of(const fieldio::ByteSource& file, const std::string& name,
                   const LabelsAhead* ahead = nullptr);

// The arrays of a read of many fields, checked with the GIL held.
struct FieldsAsked {
  const std::int64_t* offsets = nullptr;
  const std::int64_t* table = nullptr;
  const std::int64_t* index = nullptr;
  std::int64_t count = 0;  // fields asked for
  std::int64_t row = 0;    // values of a row of out
  double* rows = nullptr;
  std::string_view name;  // the file's name, for reasons
};

// The fields `fields` of an index (`offsets`, `table`) asked into the rows of
// `out`; ValueError or IndexError for arrays that do not fit together.
FieldsAsked fields_asked(const Int64Array& offsets, const Int64Array& table,
                         const Int64Array& fields, OutArray& out, std::string_view name);

// Reads the fields of the rows `rows` (indices into asked.index, in the
// order given) of `file` into their rows of out; all rows when `rows` is
// empty.  Call it with the GIL released.  The first failure stops the
// reading; its field() is the failing field's (from 1).
runtime::Status read_asked(const fieldio::ByteSource& file, const FieldsAsked& asked, bool nan,
                           std::span<const std::int64_t> rows = {});

// A refused read names the system's reason when the layer gave none.
runtime::Status fields_result(const runtime::Status& s);

// Reads the indexed fields `fields` (-1: a row of missing values) of `file`
// into the rows of `out`; a status whose field is the failing field's, its
// reason naming the file `name`.  Call it with the GIL held; it releases
// the GIL while it reads.
runtime::Status read_indexed(const fieldio::ByteSource& file, const Int64Array& offsets,
                             const Int64Array& table, const Int64Array& fields, OutArray& out,
                             bool nan, const std::string& name);

}  // namespace topbin::python
