// The rules of values that the Python package asks about rather than
// restates: the density a label is written at, which values are missing,
// and which fields range packing would spoil.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <span>

#include "core/labels.h"
#include "core/module_parts.h"
#include "fieldio/format/layout.h"
#include "fieldio/suite/recpk2.h"

namespace topbin::python {
namespace {

using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;
using OutValues = py::array_t<double, py::array::c_style>;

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

// Sets every missing value (the band |x - 1e38| < 1e32) and every NaN of
// `values` to exactly the missing value, in place, with the GIL released.
// Every value is stored back, so that the loop has no branch.
void fill_missing(OutValues& values) {
  double* x = values.mutable_data();
  const auto n = static_cast<std::size_t>(values.size());
  py::gil_scoped_release unlocked;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = fieldio::is_missing(x[i]) || std::isnan(x[i]) ? fieldio::kSpval : x[i];
  }
}

// The label a writer writes for `label`, its density settled as the packer
// settles it, and the packer's warning when it capped the density (else
// None).
py::tuple settled_label(const py::tuple& label) {
  Label w = label_words(label);
  const fieldio::Density notes = fieldio::settle_density(w);
  py::object warning = py::none();
  if (notes.capped)
    warning = py::str(fieldio::kDensityCapWarning.data(), fieldio::kDensityCapWarning.size());
  return py::make_tuple(label_tuple(w), warning);
}

bool loses_values(const py::tuple& label, const Values& values) {
  const Label w = label_words(label);
  return fieldio::range_packing_loses_values(
      w, std::span<const double>(values.data(), static_cast<std::size_t>(values.size())));
}

}  // namespace

void add_packing(py::module_& m) {
  m.def("settle_density", &settled_label, py::arg("label"),
        "(label, warning): the label as the writer writes it, a density above 4 capped at 4 "
        "and a CHAR label of density 2 or more at 1 (signs kept), and the packer's warning "
        "when it capped the density, else None.");
  m.def("missing_mask", &missing_mask, py::arg("values"),
        "Where values are missing, |x - 1e38| < 1e32, as the programs test: a bool array.");
  m.def("fill_missing", &fill_missing, py::arg("values").noconvert(),
        "Sets the missing values (|x - 1e38| < 1e32) and the NaNs of values, a C-contiguous "
        "float64 array, to exactly 1e38, in place and with the GIL released.");
  m.def("range_packing_loses_values", &loses_values, py::arg("label"), py::arg("values"),
        "Whether writing values under label would lose present values to range packing: "
        "a density of 2 or more as written, a numeric kind, a missing point and present "
        "values that differ (the first value of SPEC not counted).");
}

}  // namespace topbin::python
