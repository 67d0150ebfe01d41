// A label as it crosses to Python: a tuple (kind, step, name, level, dim1,
// dim2, extra, density), kind and name as the 8 bytes of their word's
// memory form (the characters, then the padding as stored), the other six as
// integers.  And what a kind word means, decided by the field layer.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>

namespace topbin::python {

namespace py = pybind11;

using Label = std::array<std::int64_t, 8>;

py::tuple label_tuple(const Label& w);

// The label words of a tuple; ValueError for a tuple of another size or a
// kind or name of more than 8 bytes (fewer are padded with blanks).
Label label_words(const py::tuple& t);

void add_labels(py::module_& m);

}  // namespace topbin::python
