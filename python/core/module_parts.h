// The parts of the module fieldfile._core, each added by the file of its
// concern.
#pragma once

#include <pybind11/pybind11.h>

namespace topbin::python {

namespace py = pybind11;

void add_results(py::module_& m);     // results.cc: outcomes and the result of a call
void add_labels(py::module_& m);      // labels.cc: label words and kind meanings
void add_reading(py::module_& m);     // reading.cc: fields in order
void add_writing(py::module_& m);     // writing.cc: fields written in order
void add_index(py::module_& m);       // index.cc: the label index and reads by position
void add_inspection(py::module_& m);  // inspection.cc: the fldinfo summary
void add_packing(py::module_& m);     // packing.cc: the packing and missing-value rules

// remote_source.cc: objects whose bytes a Python callable fetches
void add_remote_source(py::module_& m);

}  // namespace topbin::python
