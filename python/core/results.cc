/*
 * Exposes the runtime's status to Python and derives altered statuses for the binding code. The
 * two helpers build a new Status from an old one and leave the argument untouched, while
 * registration makes the same C++ type readable, printable and constructible from Python.
 */
#include "core/results.h"

#include <utility>

namespace topbin::python {

using runtime::Code;
using runtime::Status;

// Code, field number and errno carry over, so callers that branch on the code still see the same
// failure; Writer's put relies on this when it swaps in the unchanged-file reason.
Status reworded(const Status& s, std::string reason) {
  return Status(s.code(), s.number(), s.error(), std::move(reason));
}

Status for_field(const Status& s, std::int64_t field) {
  return Status(s.code(), field, s.error(), s.reason());
}

namespace {

// Zero errno and empty reason are left out, but the field is printed even when 0. A read_failed
// status with field 3, errno 5 and reason x gives Code.read_failed field=3 errno=5 reason='x'
// after the type name.
std::string status_repr(const Status& s) {
  const py::object code = py::cast(s.code());
  std::string text = "<fieldfile._core.Status " + py::str(code).cast<std::string>() +
                     " field=" + std::to_string(s.number());
  if (s.error() != 0) text += " errno=" + std::to_string(s.error());
  // Python's repr quotes the reason and escapes line feeds, keeping the text on one line.
  if (!s.reason().empty()) text += " reason=" + py::repr(py::str(s.reason())).cast<std::string>();
  return text + ">";
}

}  // namespace

void add_results(py::module_& m) {
  // Code must be registered for the code property and status_repr to convert its values; doing it
  // before Status also lets the generated signatures show the Python name.
  py::enum_<Code>(m, "Code", "What a call of the field layer met.")
      .value("ok", Code::ok, "done")
      .value("end", Code::end, "a clean end of the file")
      .value("damaged", Code::damaged, "framing or lengths that do not add up")
      .value("too_large", Code::too_large, "more values than a field may hold")
      .value("bad_density", Code::bad_density, "a label's density outside -32..32")
      .value("bad_dimensions", Code::bad_dimensions,
             "a label's dimensions too large to compute with")
      .value("misfit", Code::misfit, "a label that does not match the values handed over")
      .value("read_failed", Code::read_failed, "the system refused a read")
      .value("write_failed", Code::write_failed, "the system refused a write")
      .value("label_write_failed", Code::label_write_failed,
             "the system refused the write of a label record")
      .value("closed", Code::closed, "the file was closed before the read")
      .value("changed", Code::changed, "the file is not the one that was indexed")
      .value("unpackable", Code::unpackable, "values that range packing cannot hold")
      .value("out_of_memory", Code::out_of_memory, "the system cannot give the memory asked for");
  py::class_<Status>(m, "Status", "What one read, write or field access met.")
      .def(py::init([](Code code, std::int64_t field, int error, std::string reason) {
             // Arguments follow the constructor's order: code, number, errno, reason.
             return Status(code, field, error, std::move(reason));
           }),
           py::arg("code"), py::arg("field") = 0, py::arg("errno") = 0, py::arg("reason") = "")
      .def_property_readonly("code", &Status::code)
      .def_property_readonly("field", &Status::number,
                             "The field concerned, from 1; 0 when not known.")
      .def_property_readonly("errno", &Status::error,
                             "errno of a refused read, write or allocation, else 0.")
      .def_property_readonly("reason", &Status::reason,
                             "Why, in the programs' words; empty for ok and end.")
      .def_property_readonly("ok", &Status::ok)
      .def("__repr__", &status_repr);
}

}  // namespace topbin::python
