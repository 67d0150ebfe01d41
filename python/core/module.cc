// fieldfile._core: the field layer of the C++ libraries for the Python
// package.  Every read and write hands back what happened as the field
// layer's own Status (its code, the field, the errno and the reason), with
// any payload beside it; the pure-Python layer turns failures into
// exceptions, in one place (fieldfile._errors).  Nothing here prints or
// exits.  Each concern is a file of its own (see module_parts.h).
#include <pybind11/pybind11.h>

#include "core/module_parts.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/field_file.h"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  m.doc() = "Field file reader and writer of the topbin libraries.";
  m.attr("MAX_VALUES") = topbin::fieldio::kMaxFieldWords;
  m.attr("SPVAL") = topbin::fieldio::kSpval;
  m.attr("SPVALT") = topbin::fieldio::kSpvalt;
  topbin::python::add_results(m);
  topbin::python::add_labels(m);
  topbin::python::add_reading(m);
  topbin::python::add_writing(m);
  topbin::python::add_index(m);
  topbin::python::add_inspection(m);
  topbin::python::add_packing(m);
  topbin::python::add_remote_source(m);
}
