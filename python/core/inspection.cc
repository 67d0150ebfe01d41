// The fldinfo summary for `python3 -m fieldfile info`: the lines of one field
// and the lines of a stop, built by the inspector's own code
// (fldinfo/summary_lines.h); and what a directory given as a field file
// seems to be.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/labels.h"
#include "core/module_parts.h"
#include "core/results.h"
#include "core/traps.h"
#include "fieldio/format/label.h"
#include "fieldio/format/label_line.h"
#include "fieldio/format/text_words.h"
#include "fieldio/io/file_bytes.h"
#include "fldinfo/summary_lines.h"

namespace topbin::python {
namespace {

using runtime::Code;

using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The words of a text, padded with blanks to whole words.
std::vector<std::int64_t> text_words(std::string_view chars) {
  std::vector<std::int64_t> words(fieldio::text_word_count(chars.size()), 0);
  fieldio::store_text(chars, words);
  return words;
}

// (label line, lines, trap): the lines fldinfo prints for a field that the
// reader read, `values` being its values or the bytes of its text: its label
// line, then the others, and the exception the programs would trap while
// summing them ("" when none; fldinfo then stops after the label line).
py::tuple summary_lines(const py::tuple& label_tuple, const py::object& values) {
  const Label label = label_words(label_tuple);
  std::string lines;
  const char* trap = "";
  if (py::isinstance<py::bytes>(values)) {
    const std::vector<std::int64_t> words = text_words(values.cast<std::string_view>());
    lines = fldinfo::field_lines(label, {}, words);
  } else {
    const Values v = values.cast<Values>();
    clear_traps();
    lines = fldinfo::field_lines(
        label, std::span<const double>(v.data(), static_cast<std::size_t>(v.size())), {});
    trap = raised_trap();
  }
  return py::make_tuple(py::bytes(fieldio::label_line(label) + '\n'), py::bytes(lines), trap);
}

// The lines fldinfo prints on standard output when its reading of the file
// `file` stops with `stop` (damaged, a label that cannot be sized or does
// not fit, too_large); `label` is the label tuple the reader got, or None.
// The lines are bytes, as the name of the file is.
py::bytes stop_lines(const runtime::Status& stop, const py::object& label, const py::bytes& file) {
  Label words{};
  if (!label.is_none()) words = label_words(label.cast<py::tuple>());
  const std::string lines = fldinfo::stop_lines(stop, words, std::string_view(file));
  if (lines.empty()) {
    throw py::value_error("no stop lines for the status code " +
                          py::str(py::cast(stop.code())).cast<std::string>());
  }
  return py::bytes(lines);
}

// The words that say what the directory `path`, given as a field file,
// seems to be ("a Zarr store: ..."); empty when nothing is recognised.
std::string directory_hint(const std::string& path) {
  return std::string(fieldio::look_hint(fieldio::look_of_directory(path)));
}

}  // namespace

void add_inspection(py::module_& m) {
  m.def("summary_lines", &summary_lines, py::arg("label"), py::arg("values"),
        "(label line, lines, trap): the lines fldinfo prints for a field read whole "
        "(values: its values, or the bytes of its text), and the exception the programs "
        "would trap after the label line.");
  m.def("stop_lines", &stop_lines, py::arg("stop"), py::arg("label"), py::arg("file"),
        "The lines fldinfo prints when its reading stops with the status stop, as bytes.");
  m.def("directory_hint", &directory_hint, py::arg("path"),
        "What the directory path, given as a field file, seems to be (\"a Zarr store: "
        "...\"), or \"\" when nothing is recognised.");
}

}  // namespace topbin::python
