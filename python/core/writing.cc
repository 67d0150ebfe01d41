// Writing fields in order: fieldfile._core.Writer over the field layer's
// FieldWriter.  The writer holds a lock across the call that runs with the
// GIL released (waited for with the GIL released), so Python threads sharing
// one write whole fields one at a time.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/labels.h"
#include "core/module_parts.h"
#include "core/results.h"
#include "fieldio/format/label.h"
#include "fieldio/format/reasons.h"
#include "fieldio/format/text_words.h"
#include "fieldio/io/field_file.h"
#include "runtime/coding.h"

namespace topbin::python {
namespace {

using runtime::Status;

// Writes fields in order to a descriptor the caller keeps open.  With
// `replacing`, the descriptor is a temporary file that replaces the file
// `name` only when every field was written: a failed write then says that
// `name` is unchanged, not what the temporary file held.
class Writer {
 public:
  Writer(int fd, std::string name, bool replacing)
      : writer_(fd, name), name_(std::move(name)), replacing_(replacing) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Packs and writes one field of numbers; `values` is copied first, since
  // range packing rewrites the array it is given.
  Status write(const py::tuple& label,
               const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
    Label w = label_words(label);
    // The lock covers the copy into values_ as well as the write from it.
    std::unique_lock<std::mutex> held = lock();
    values_.assign(values.data(), values.data() + values.size());
    return put(w);
  }

  // Writes one "LABL" or "CHAR" record from its text, padded with blanks
  // to the label's count of words.  A text of more words than the label
  // holds is too_large.
  Status write_text(const py::tuple& label, const py::bytes& text) {
    Label w = label_words(label);
    const std::string_view chars = text;
    const runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(w);
    if (!shape.ok()) return shape.status();
    const auto words = static_cast<std::size_t>(std::max<std::int64_t>(shape->values, 0));
    const std::size_t needed = fieldio::text_word_count(chars.size());
    if (needed > words) {
      return Status(runtime::Code::too_large, 0, 0,
                    std::to_string(chars.size()) + " characters of text take " +
                        std::to_string(needed) + " words, more than the " + std::to_string(words) +
                        " the label holds");
    }
    std::unique_lock<std::mutex> held = lock();
    text_.assign(words, coding::word_of_chars(""));
    fieldio::store_text(chars, text_);
    // The writer takes every field as reals: text words go as their bit
    // patterns.
    values_.resize(text_.size());
    std::transform(text_.begin(), text_.end(), values_.begin(), coding::real_of);
    return put(w);
  }

 private:
  // The writer's lock, waited for with the GIL released.
  std::unique_lock<std::mutex> lock() {
    std::unique_lock<std::mutex> held(mutex_, std::defer_lock);
    py::gil_scoped_release unlocked;
    held.lock();
    return held;
  }

  Status put(Label& w) {
    std::optional<Status> s;
    {
      py::gil_scoped_release unlocked;
      s.emplace(writer_.write(w, values_));
    }
    if (replacing_ &&
        (s->is(runtime::Code::write_failed) || s->is(runtime::Code::label_write_failed))) {
      return reworded(*s, fieldio::unchanged_reason(name_, s->error()));
    }
    return *std::move(s);
  }

  fieldio::FieldWriter writer_;
  std::string name_;
  bool replacing_;
  std::vector<double> values_;
  std::vector<std::int64_t> text_;
  std::mutex mutex_;
};

// Starts writing the dirty pages of the file `fd` to the disk and returns
// without waiting for them, so that a later fsync waits for less: the disk
// works while the program goes on.  Advisory: a failure is left for fsync to
// report; a no-op where the system has no such call.
void start_writeback(int fd) {
#ifdef __linux__
  py::gil_scoped_release unlocked;
  static_cast<void>(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(fd);
#endif
}

}  // namespace

void add_writing(py::module_& m) {
  py::class_<Writer>(m, "Writer")
      .def(py::init<int, std::string, bool>(), py::arg("fd"), py::arg("name"),
           py::arg("replacing") = false,
           "Writes to fd; with replacing, fd is a temporary file that replaces the file name.")
      .def("write", &Writer::write, py::arg("label"), py::arg("values"))
      .def("write_text", &Writer::write_text, py::arg("label"), py::arg("text"));
  m.def("start_writeback", &start_writeback, py::arg("fd"),
        "Starts writing the dirty pages of the file fd to the disk, without waiting for them.");
}

}  // namespace topbin::python
