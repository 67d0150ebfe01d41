// The label index of a field file and the reads of single fields by
// position, for the lazy xarray backend.  Both go through the field layer's
// first_field_room, locate_field and read_field_at, which frame every field
// as the sequential reader does: the index stops where the reader would
// stop, with its code and reason.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/indexing.h"
#include "core/labels.h"
#include "core/module_parts.h"
#include "core/results.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/format/field_room.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/field_place.h"
#include "fieldio/io/indexed_file.h"
#include "runtime/coding.h"

namespace topbin::python {
namespace {

using runtime::Code;
using runtime::Status;

// What indexing found: the fields up to where it stopped, and why it
// stopped (ok at a clean end).
struct Indexed {
  std::vector<std::int64_t> offsets;
  std::vector<Label> labels;
  Status stop;
};

void index_records(const fieldio::ByteSource& file, const std::string& name, Indexed& found,
                   const LabelsAhead* ahead) {
  const fieldio::WindowedBytes window(file);
  const std::int64_t room = fieldio::first_field_room(window);
  std::int64_t at = 0;
  for (std::int64_t field = 1;; ++field) {
    fieldio::FieldFrame place;
    Status s = fieldio::locate_field(window, at, field, room, room, name, place);
    if (!s.ok()) {
      if (!s.is(Code::end)) found.stop = std::move(s);
      return;
    }
    found.labels.push_back(place.label);
    found.offsets.push_back(place.data_offset);
    if (ahead != nullptr) ahead->next_label_at(place.next, place.next - at);
    at = place.next;
  }
}

// (offsets, table, status): where each field's values start, its label
// words (one row of 8 a field) and what indexing met: ok, or the status of
// the field where it stopped.
py::tuple index_tuple(const Indexed& found) {
  const auto n = static_cast<py::ssize_t>(found.offsets.size());
  py::array_t<std::int64_t> offsets(n);
  py::array_t<std::int64_t> table({n, static_cast<py::ssize_t>(fieldio::kLabelWords)});
  if (n > 0) {
    std::copy(found.offsets.begin(), found.offsets.end(), offsets.mutable_data());
    std::memcpy(table.mutable_data(), found.labels.data(),
                static_cast<std::size_t>(n) * sizeof(Label));
  }
  return py::make_tuple(offsets, table, found.stop);
}

}  // namespace

py::tuple index_of(const fieldio::ByteSource& file, const std::string& name,
                   const LabelsAhead* ahead) {
  Indexed found;
  {
    py::gil_scoped_release unlocked;
    index_records(file, name, found, ahead);
  }
  return index_tuple(found);
}

namespace {

py::tuple index_file(int fd, std::int64_t size, const std::string& name) {
  return index_of(fieldio::DescriptorBytes(fd, size), name);
}

py::tuple index_bytes(const py::buffer& bytes, const std::string& name) {
  const py::buffer_info info = bytes.request();
  const auto size = static_cast<std::size_t>(info.size * info.itemsize);
  return index_of(fieldio::MemoryBytes({static_cast<const unsigned char*>(info.ptr), size}), name);
}

// Whether `head`, the first bytes of a file, begin with a label record
// that frames.
bool starts_like_a_field_file(const py::bytes& head) {
  const std::string_view b = head;
  const fieldio::MemoryBytes bytes({reinterpret_cast<const unsigned char*>(b.data()), b.size()});
  fieldio::FieldFrame frame;
  // Field 0: no reason is wanted, only whether it frames.
  return fieldio::frame_label_record(bytes, 0, 0, {}, frame).ok();
}

// The label tuples of the rows of an index table.
py::list label_tuples(const Int64Array& table) {
  if (table.ndim() != 2 || table.shape(1) != fieldio::kLabelWords) {
    throw py::value_error("a table holds rows of 8 label words");
  }
  py::list out(static_cast<std::size_t>(table.shape(0)));
  for (py::ssize_t i = 0; i < table.shape(0); ++i) {
    Label w;
    std::copy_n(table.data() + i * fieldio::kLabelWords, fieldio::kLabelWords, w.begin());
    out[static_cast<std::size_t>(i)] = label_tuple(w);
  }
  return out;
}

}  // namespace

FieldsAsked fields_asked(const Int64Array& offsets, const Int64Array& table,
                         const Int64Array& fields, OutArray& out, std::string_view name) {
  const std::int64_t n = offsets.size();
  const std::int64_t m = fields.size();
  if (table.ndim() != 2 || table.shape(0) != n || table.shape(1) != fieldio::kLabelWords) {
    throw py::value_error("the table holds one row of 8 label words for each offset");
  }
  FieldsAsked asked;
  asked.name = name;
  if (m == 0) return asked;
  if (out.size() % m != 0) throw py::value_error("out holds one row of equal size a field");
  const std::int64_t* index = fields.data();
  for (std::int64_t i = 0; i < m; ++i) {
    if (index[i] < -1 || index[i] >= n) throw py::index_error("a field outside the index");
  }
  asked.offsets = offsets.data();
  asked.table = table.data();
  asked.index = index;
  asked.count = m;
  asked.row = out.size() / m;
  asked.rows = out.mutable_data();
  return asked;
}

namespace {

// Values in the missing band become NaN.  Every value is stored back,
// missing or not, so that the loop has no branch.
void missing_to_nan(std::span<double> values) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  double* x = values.data();
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) x[i] = fieldio::is_missing(x[i]) ? kNan : x[i];
}

}  // namespace

Status read_asked(const fieldio::ByteSource& file, const FieldsAsked& asked, bool nan,
                  std::span<const std::int64_t> rows) {
  const auto count = static_cast<std::int64_t>(rows.empty() ? asked.count : rows.size());
  const auto row_of = [&](std::int64_t i) {
    return rows.empty() ? i : rows[static_cast<std::size_t>(i)];
  };
  // The record buffer of the fields that are not plain reals, allocated
  // once for the call and never cleared: the reads fill what is decoded.
  std::unique_ptr<std::int64_t[]> buffer;
  // Room for the largest data record asked for: the index refused any that
  // its arrays could not take.
  std::int64_t room = fieldio::kMaxValues;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t field = asked.index[row_of(i)];
    if (field < 0) continue;
    fieldio::FieldSize size;
    const std::span<const std::int64_t> label(asked.table + field * fieldio::kLabelWords,
                                              fieldio::kLabelWords);
    if (fieldio::size_field(label, std::numeric_limits<std::int64_t>::max(), field + 1, size)
            .ok()) {
      room = std::max(room, size.data_words);
    }
  }
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t row = row_of(i);
    const std::span<double> values(asked.rows + row * asked.row,
                                   static_cast<std::size_t>(asked.row));
    const std::int64_t field = asked.index[row];
    if (field < 0) {
      std::fill(values.begin(), values.end(),
                nan ? std::numeric_limits<double>::quiet_NaN() : fieldio::kSpval);
      continue;
    }
    if (!buffer) {
      buffer = std::make_unique_for_overwrite<std::int64_t[]>(static_cast<std::size_t>(room));
    }
    const std::span<const std::int64_t> label(asked.table + field * fieldio::kLabelWords,
                                              fieldio::kLabelWords);
    const Status s = fieldio::read_field_at(
        file, label, asked.offsets[field],
        std::span<std::int64_t>(buffer.get(), static_cast<std::size_t>(room)), values, field + 1,
        asked.name);
    if (!s.ok()) return for_field(s, field + 1);
    if (nan) {
      const runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(label);
      missing_to_nan(
          values.first(static_cast<std::size_t>(std::max<std::int64_t>(shape->values, 0))));
    }
  }
  return {};
}

Status fields_result(const Status& s) {
  if (s.is(Code::read_failed) && s.reason().empty()) return reworded(s, std::strerror(s.error()));
  return s;
}

Status read_indexed(const fieldio::ByteSource& file, const Int64Array& offsets,
                    const Int64Array& table, const Int64Array& fields, OutArray& out, bool nan,
                    const std::string& name) {
  const FieldsAsked asked = fields_asked(offsets, table, fields, out, name);
  Status s;
  {
    py::gil_scoped_release unlocked;
    s = read_asked(file, asked, nan);
  }
  return fields_result(s);
}

namespace {

// Reads the indexed fields `fields` of the bytes of a whole file.
Status decode_fields_at(const py::buffer& bytes, const Int64Array& offsets, const Int64Array& table,
                        const Int64Array& fields, OutArray& out, bool nan,
                        const std::string& name) {
  const py::buffer_info info = bytes.request();
  const fieldio::MemoryBytes file({static_cast<const unsigned char*>(info.ptr),
                                   static_cast<std::size_t>(info.size * info.itemsize)});
  return read_indexed(file, offsets, table, fields, out, nan, name);
}

// A regular field file that was indexed, read by position until close():
// fieldio::IndexedFile, whose lock is waited for with the GIL released.
class IndexedFile {
 public:
  // Takes `fd` over once constructed; a descriptor that cannot be examined
  // is refused (OSError) and stays the caller's.
  explicit IndexedFile(int fd) {
    runtime::Result<std::unique_ptr<fieldio::IndexedFile>> adopted = [&] {
      // A file still being written is waited for: others run meanwhile.
      py::gil_scoped_release unlocked;
      return fieldio::IndexedFile::adopt(fd);
    }();
    if (!adopted.ok()) {
      throw std::system_error(adopted.status().error(), std::generic_category(), "fstat");
    }
    file_ = std::move(adopted).value();
  }

  // The label index of the file, as index_file gives it, read through the
  // descriptor whose identity was taken when it was opened.
  py::tuple index(const std::string& name) {
    Indexed found;
    Status s;
    {
      py::gil_scoped_release unlocked;
      s = file_->read([&](const fieldio::ByteSource& bytes) {
        index_records(bytes, name, found, nullptr);
        return Status();
      });
    }
    if (!s.ok()) found.stop = std::move(s);
    return index_tuple(found);
  }

  // (device, inode, size, mtime in ns) as the file was opened.
  py::tuple identity() const {
    const fieldio::FileIdentity& id = file_->identity();
    return py::make_tuple(id.device, id.inode, id.size, id.mtime_ns);
  }

  Status read_fields(const Int64Array& offsets, const Int64Array& table, const Int64Array& fields,
                     OutArray& out, bool nan, const std::string& name) {
    const FieldsAsked asked = fields_asked(offsets, table, fields, out, name);
    Status s;
    {
      py::gil_scoped_release unlocked;
      s = file_->read(
          [&](const fieldio::ByteSource& bytes) { return read_asked(bytes, asked, nan); });
    }
    return fields_result(s);
  }

  void close() {
    py::gil_scoped_release unlocked;
    file_->close();
  }

 private:
  std::unique_ptr<fieldio::IndexedFile> file_;
};

}  // namespace

void add_index(py::module_& m) {
  m.def("index_file", &index_file, py::arg("fd"), py::arg("size"), py::arg("name"),
        "(offsets, table, Status): the label index of the regular file fd of size bytes.");
  m.def("index_bytes", &index_bytes, py::arg("file"), py::arg("name"),
        "(offsets, table, Status): the label index of the bytes of a whole file.");
  m.def("starts_like_a_field_file", &starts_like_a_field_file, py::arg("head"),
        "Whether the first bytes of a file begin with a label record that frames.");
  // What guess_can_open reads of a file: a label record of 8 words and the
  // data record's marker.
  m.attr("HEAD_BYTES") = fieldio::kLabelRecordBytes + fieldio::kMarkerBytes;
  m.def("label_tuples", &label_tuples, py::arg("table"),
        "The label tuples of the rows of an index table.");
  m.def("decode_fields_at", &decode_fields_at, py::arg("file"), py::arg("offsets"),
        py::arg("table"), py::arg("fields"), py::arg("out").noconvert(), py::arg("nan") = false,
        py::arg("name") = std::string(),
        "Decodes the indexed fields `fields` (-1: missing) of the bytes of a whole file into "
        "the rows of out; a Status whose field is the failing field's, its reason naming the "
        "file `name`.");
  py::class_<IndexedFile>(m, "IndexedFile",
                          "A regular field file kept open for reads by index until close().")
      .def(py::init<int>(), py::arg("fd"), "Takes the descriptor fd over.")
      .def("index", &IndexedFile::index, py::arg("name"),
           "(offsets, table, Status): the label index of the file as it was opened.")
      .def_property_readonly("identity", &IndexedFile::identity,
                             "(device, inode, size, mtime in ns) when it was opened.")
      .def("read_fields", &IndexedFile::read_fields, py::arg("offsets"), py::arg("table"),
           py::arg("fields"), py::arg("out").noconvert(), py::arg("nan") = false,
           py::arg("name") = std::string(),
           "Reads the indexed fields `fields` (-1: missing) into the rows of out; closed "
           "after close(), changed when the file was rewritten in place.")
      .def("close", &IndexedFile::close, "Closes the file once the reads in flight are done.");
}

}  // namespace topbin::python
