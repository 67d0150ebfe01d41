// What a call of the module met, as the package reads it: the field layer's
// own status (fieldfile._core.Status, with its Code).  Calls that also hand
// back a payload return it beside the status in a tuple; the pure-Python
// layer turns a failed status into its exception in one place.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "runtime/status.h"

namespace topbin::python {

namespace py = pybind11;

// `s` with `reason` in place of its own.
runtime::Status reworded(const runtime::Status& s, std::string reason);

// `s` with `field` as the field concerned (counted from 1).
runtime::Status for_field(const runtime::Status& s, std::int64_t field);

void add_results(py::module_& m);

}  // namespace topbin::python
