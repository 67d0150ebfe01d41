// Field files whose bytes come from elsewhere: a Python callable fetches a
// range of a remote object (an HTTP server, an object store) and the field
// layer frames, indexes and decodes those bytes exactly as it does a local
// file's.  Python never frames a record: it only moves bytes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "core/indexing.h"
#include "core/module_parts.h"
#include "core/results.h"
#include "fieldio/format/byte_source.h"
#include "runtime/status.h"

namespace topbin::python {
namespace {

using runtime::Code;
using runtime::Status;

// The bytes of an object of known size, each read a call of fetch(offset,
// length), which returns a bytes-like object of exactly `length` bytes or
// raises.  The GIL is taken only around that call, so that the field layer
// runs without it between fetches.  Anything other than the bytes asked for
// (an exception, a short or long answer) is a failed read, never data.  The
// exception a fetch raised is kept, and handed back beside the status as
// its cause, so that the Python side names it.  One source serves one call
// of the module, whose reads are made one after the other.
class FetchedBytes final : public fieldio::ByteSource {
 public:
  FetchedBytes(py::object fetch, std::int64_t size) : fetch_(std::move(fetch)), size_(size) {}

  // The exception of the last fetch that raised, or None.  Call with the
  // GIL held.
  py::object cause() const { return cause_ ? cause_ : py::none(); }

  std::int64_t size() const override { return size_; }

  Status read(std::int64_t offset, std::span<unsigned char> dest) const override {
    const auto want = static_cast<std::int64_t>(dest.size());
    // Past the object's end, as a local file ends: the caller decides
    // whether that is a clean end or damage.
    if (offset < 0 || offset > size_ || size_ - offset < want) return Status(Code::end);
    if (want == 0) return {};
    py::gil_scoped_acquire locked;
    try {
      const py::buffer got = fetch_(offset, want);
      const py::buffer_info info = got.request();
      const auto held = static_cast<std::int64_t>(info.size * info.itemsize);
      if (held != want) {
        return Status(Code::read_failed, 0, EIO,
                      std::to_string(held) + " bytes came of the " + std::to_string(want) +
                          " asked for at byte " + std::to_string(offset));
      }
      std::memcpy(dest.data(), info.ptr, dest.size());
      return {};
    } catch (py::error_already_set& e) {
      cause_ = e.value();
      return Status(Code::read_failed, 0, EIO, e.what());
    }
  }

 private:
  py::object fetch_;
  std::int64_t size_;
  mutable py::object cause_;  // written and read with the GIL held
};

// (offsets, table, status, cause).
py::tuple index_fetched(const py::object& fetch, std::int64_t size, const std::string& name) {
  const FetchedBytes bytes(fetch, size);
  const py::tuple found = index_of(bytes, name);
  return py::make_tuple(found[0], found[1], found[2], bytes.cause());
}

// (status, cause).
py::tuple read_fetched(const py::object& fetch, std::int64_t size, const Int64Array& offsets,
                       const Int64Array& table, const Int64Array& fields, OutArray& out, bool nan,
                       const std::string& name) {
  const FetchedBytes bytes(fetch, size);
  const Status s = read_indexed(bytes, offsets, table, fields, out, nan, name);
  return py::make_tuple(s, bytes.cause());
}

}  // namespace

void add_remote_source(py::module_& m) {
  m.def("index_fetched", &index_fetched, py::arg("fetch"), py::arg("size"), py::arg("name"),
        "(offsets, table, Status, cause): the label index of an object of size bytes whose "
        "ranges fetch(offset, length) returns; labels and markers only are fetched.  cause is "
        "the exception of the fetch that failed, else None.");
  m.def("read_fetched", &read_fetched, py::arg("fetch"), py::arg("size"), py::arg("offsets"),
        py::arg("table"), py::arg("fields"), py::arg("out").noconvert(), py::arg("nan") = false,
        py::arg("name") = std::string(),
        "(Status, cause): decodes the indexed fields `fields` (-1: missing) of an object whose "
        "ranges fetch(offset, length) returns into the rows of out; read_failed for a fetch "
        "that raised (cause: its exception) or returned other than the bytes asked for.");
}

}  // namespace topbin::python
