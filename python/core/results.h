// What a call of the module met, as the package names it: the outcome, the
// field, the errno, the reason and the payload.  The pure-Python layer turns
// failures into its exceptions.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "runtime/status.h"

namespace topbin::python {

namespace py = pybind11;

// What a read or a write met (fieldfile._core.Outcome).
enum class Outcome {
  ok,             // done
  end,            // a clean end of the file
  damaged,        // framing or lengths that do not add up
  too_large,      // a field of more values than a field may hold
  bad_label,      // a label that cannot be sized or does not match its data
  read_failed,    // the system refused a read; errno says why
  write_failed,   // the system refused a write; errno says why
  trap,           // unpacking raised a floating-point exception the programs trap
  closed,         // the file was closed before the read
  changed,        // the file is not the one that was indexed
  unpackable,     // values that range packing cannot hold
  out_of_memory,  // the system cannot give the memory asked for; errno says why
};

// The package's outcome of a status of the field layer: a label that cannot
// be sized and one that does not match the values handed over are both
// bad_label, and a failed write is write_failed whichever record it was
// writing.
Outcome outcome_of(runtime::Code code);

// What one call met, with its payload: the label tuple, and the values (a
// float64 array, or the bytes of a text record) or their count.  Built and
// dropped with the GIL held.
struct CallResult {
  Outcome outcome = Outcome::ok;
  std::int64_t field = 0;  // the field concerned, counted from 1; 0 when not known
  int error = 0;           // errno of read_failed and write_failed, else 0
  std::string reason;      // empty for ok and end
  py::object label = py::none();
  py::object values = py::none();
  std::int64_t count = 0;  // values of the field read (ok only)
};

CallResult result_of(const runtime::Status& s);
CallResult failed(Outcome outcome, int error, std::string reason);

void add_results(py::module_& m);

}  // namespace topbin::python
