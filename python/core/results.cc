#include "core/results.h"

#include <stdexcept>
#include <utility>

namespace topbin::python {

using runtime::Code;

Outcome outcome_of(Code code) {
  switch (code) {
    case Code::ok:
      return Outcome::ok;
    case Code::end:
      return Outcome::end;
    case Code::damaged:
      return Outcome::damaged;
    case Code::too_large:
      return Outcome::too_large;
    case Code::bad_density:
    case Code::bad_dimensions:
    case Code::misfit:
      return Outcome::bad_label;
    case Code::read_failed:
      return Outcome::read_failed;
    case Code::write_failed:
    case Code::label_write_failed:
      return Outcome::write_failed;
    case Code::closed:
      return Outcome::closed;
    case Code::changed:
      return Outcome::changed;
    case Code::unpackable:
      return Outcome::unpackable;
    case Code::out_of_memory:
      return Outcome::out_of_memory;
    default:
      // The card core's and the binder's codes; the field layer never
      // returns them.
      throw std::logic_error("no package outcome for a status of code " +
                             std::to_string(static_cast<int>(code)));
  }
}

CallResult result_of(const runtime::Status& s) {
  CallResult r;
  r.outcome = outcome_of(s.code());
  r.field = s.number();
  r.error = s.error();
  r.reason = s.reason();
  return r;
}

CallResult failed(Outcome outcome, int error, std::string reason) {
  CallResult r;
  r.outcome = outcome;
  r.error = error;
  r.reason = std::move(reason);
  return r;
}

namespace {

std::string result_repr(const CallResult& r) {
  const py::object outcome = py::cast(r.outcome);
  std::string text = "<fieldfile._core.Result " + py::str(outcome).cast<std::string>() +
                     " field=" + std::to_string(r.field);
  if (r.error != 0) text += " errno=" + std::to_string(r.error);
  if (!r.reason.empty()) text += " reason=" + py::repr(py::str(r.reason)).cast<std::string>();
  if (r.outcome == Outcome::ok) text += " count=" + std::to_string(r.count);
  return text + ">";
}

}  // namespace

void add_results(py::module_& m) {
  py::enum_<Outcome>(m, "Outcome", "What a read or a write met.")
      .value("ok", Outcome::ok, "done")
      .value("end", Outcome::end, "a clean end of the file")
      .value("damaged", Outcome::damaged, "framing or lengths that do not add up")
      .value("too_large", Outcome::too_large, "more values than a field may hold")
      .value("bad_label", Outcome::bad_label,
             "a label that cannot be sized or does not match its data")
      .value("read_failed", Outcome::read_failed, "the system refused a read")
      .value("write_failed", Outcome::write_failed, "the system refused a write")
      .value("trap", Outcome::trap, "a floating-point exception the programs trap")
      .value("closed", Outcome::closed, "the file was closed before the read")
      .value("changed", Outcome::changed, "the file is not the one that was indexed")
      .value("unpackable", Outcome::unpackable, "values that range packing cannot hold")
      .value("out_of_memory", Outcome::out_of_memory,
             "the system cannot give the memory asked for");
  py::class_<CallResult>(m, "Result", "What one read, write or field access met, and its payload.")
      .def_readonly("outcome", &CallResult::outcome)
      .def_readonly("field", &CallResult::field, "The field concerned, from 1; 0 when not known.")
      .def_readonly("errno", &CallResult::error, "errno of read_failed and write_failed, else 0.")
      .def_readonly("reason", &CallResult::reason, "Why, in the programs' words; empty for ok.")
      .def_readonly("label", &CallResult::label, "The label tuple read, or None.")
      .def_readonly("values", &CallResult::values,
                    "The values read (a float64 array, or the bytes of a text), or None.")
      .def_readonly("count", &CallResult::count, "Values of the field read.")
      .def_property_readonly("ok", [](const CallResult& r) { return r.outcome == Outcome::ok; })
      .def("__repr__", &result_repr);
}

}  // namespace topbin::python
