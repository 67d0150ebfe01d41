// The rules of values that the Python package asks about rather than
// restates: which values are missing, and which fields range packing would
// spoil.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>

#include "core/labels.h"
#include "core/module_parts.h"
#include "fieldio/field_limits.h"
#include "fieldio/recpk2.h"

namespace topbin::python {
namespace {

using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Where `values` are missing: a bool array of their shape.
py::array_t<bool> missing_mask(const Values& values) {
  py::array_t<bool> mask(std::vector<py::ssize_t>(values.shape(), values.shape() + values.ndim()));
  const double* x = values.data();
  bool* out = mask.mutable_data();
  const auto n = static_cast<std::size_t>(values.size());
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < n; ++i) out[i] = fieldio::is_missing(x[i]);
  }
  return mask;
}

bool loses_values(const py::tuple& label, const Values& values) {
  const Label w = label_words(label);
  return fieldio::range_packing_loses_values(
      w, std::span<const double>(values.data(), static_cast<std::size_t>(values.size())));
}

}  // namespace

void add_packing(py::module_& m) {
  m.def("missing_mask", &missing_mask, py::arg("values"),
        "Where values are missing, |x - 1e38| < 1e32, as the programs test: a bool array.");
  m.def("range_packing_loses_values", &loses_values, py::arg("label"), py::arg("values"),
        "Whether writing values under label would lose present values to range packing: "
        "a density of 2 or more as written, a numeric kind, a missing point and present "
        "values that differ (the first value of SPEC not counted).");
}

}  // namespace topbin::python
