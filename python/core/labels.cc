#include "core/labels.h"

#include <string>
#include <string_view>

#include "fieldio/format/label.h"
#include "fieldio/format/label_line.h"
#include "runtime/coding.h"
#include "runtime/status.h"

namespace topbin::python {

namespace fieldio = topbin::fieldio;

namespace {

// The 8 bytes of a word's memory form.
py::bytes word_chars(std::int64_t word) {
  std::string chars;
  coding::append_word_chars(chars, word, 8);
  return py::bytes(chars);
}

// A word from at most 8 bytes, padded with blanks.
std::int64_t word_of(const py::bytes& chars) {
  const std::string_view text = chars;
  if (text.size() > 8) throw py::value_error("a label word takes at most 8 bytes");
  return coding::word_of_chars(text);
}

// Values a label's field holds, or -1 when the label cannot be sized (a
// density outside -32..32, dimensions too large to compute with).
std::int64_t value_count(const py::tuple& label) {
  const Label w = label_words(label);
  const runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(w);
  return shape.ok() ? shape->values : -1;
}

// (rows, values of a row) of a field's values laid out as its grid: dim2
// rows, each of the values of dim1 points (two a point for complex kinds,
// as the record's shape counts them); None for a text record, a label that
// cannot be sized, no rows, and a negative dim1.
py::object grid_shape(const py::tuple& label) {
  const Label w = label_words(label);
  if (fieldio::is_text_kind(w[fieldio::kKind]) || w[fieldio::kDim1] < 0 || w[fieldio::kDim2] <= 0) {
    return py::none();
  }
  const runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(w);
  if (!shape.ok()) return py::none();
  return py::make_tuple(w[fieldio::kDim2], shape->values / w[fieldio::kDim2]);
}

}  // namespace

py::tuple label_tuple(const Label& w) {
  return py::make_tuple(word_chars(w[fieldio::kKind]), w[fieldio::kStep],
                        word_chars(w[fieldio::kName]), w[fieldio::kLevel], w[fieldio::kDim1],
                        w[fieldio::kDim2], w[fieldio::kExtra], w[fieldio::kDensity]);
}

Label label_words(const py::tuple& t) {
  if (t.size() != 8) throw py::value_error("a label is 8 items");
  Label w{};
  w[fieldio::kKind] = word_of(t[0].cast<py::bytes>());
  w[fieldio::kStep] = t[1].cast<std::int64_t>();
  w[fieldio::kName] = word_of(t[2].cast<py::bytes>());
  for (std::size_t i = fieldio::kLevel; i <= fieldio::kDensity; ++i) {
    w[i] = t[i].cast<std::int64_t>();
  }
  return w;
}

void add_labels(py::module_& m) {
  m.def("value_count", &value_count, py::arg("label"),
        "Values the label's field holds, or -1 when the label cannot be sized.");
  m.def("grid_shape", &grid_shape, py::arg("label"),
        "(rows, values of a row) of the field's values as a grid: dim2 rows of dim1 points, "
        "two values a point for complex kinds; None for text, a label that cannot be sized, "
        "no rows or a negative dim1.");
  m.def(
      "label_line",
      [](const py::tuple& label) { return py::bytes(fieldio::label_line(label_words(label))); },
      py::arg("label"), "The 63-column label line of the listings, as bytes.");
  m.def(
      "is_text_kind", [](const py::bytes& kind) { return fieldio::is_text_kind(word_of(kind)); },
      py::arg("kind"), "Whether the kind word (up to 8 bytes) is that of a text record.");
  m.def(
      "is_complex_kind",
      [](const py::bytes& kind) {
        const std::int64_t w = word_of(kind);
        return fieldio::is_spectral_kind(w) || fieldio::is_fourier_kind(w);
      },
      py::arg("kind"), "Whether the kind word (up to 8 bytes) is that of complex values.");
  m.def(
      "is_spectral_kind",
      [](const py::bytes& kind) { return fieldio::is_spectral_kind(word_of(kind)); },
      py::arg("kind"), "Whether the kind word holds a first value stored apart.");
}

}  // namespace topbin::python
