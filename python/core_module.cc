// fieldfile._core: the field reader and writer, the label line and the
// field summary of the C++ libraries, for the Python package.  Every call
// hands back what happened as a value; the pure-Python layer turns failures
// into exceptions.  Nothing here prints or exits.
//
// A label crosses as a tuple (kind, step, name, level, dim1, dim2, extra,
// density): kind and name as the four bytes of their word's memory form,
// the other six as integers.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>

#include <array>
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fieldio/field_file.h"
#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/label_fields.h"
#include "fieldio/nc4to8.h"
#include "fieldio/prtlab.h"
#include "fldinfo/field_summary.h"
#include "runtime/coding.h"
#include "runtime/xit.h"

namespace py = pybind11;
namespace fieldio = topbin::fieldio;

namespace {

using Label = std::array<std::int64_t, 8>;
using topbin::runtime::Code;
using topbin::runtime::Status;
using Read = topbin::runtime::Result<fieldio::FieldValues>;

constexpr std::size_t kWordBytes = 8;

// The outcome names of the package: a label that cannot be sized and one
// that does not match the values handed over are both "bad_label".
const char* outcome_name(Code code) {
  switch (code) {
    case Code::ok:
      return "ok";
    case Code::end:
      return "end";
    case Code::damaged:
      return "damaged";
    case Code::too_large:
      return "too_large";
    case Code::bad_density:
    case Code::bad_dimensions:
    case Code::misfit:
      return "bad_label";
    case Code::read_failed:
      return "read_failed";
    case Code::write_failed:
    case Code::label_write_failed:
      return "write_failed";
    default:
      return "unknown";
  }
}

// (outcome, field, errno, reason) of a status.
py::tuple result_tuple(const Status& s) {
  return py::make_tuple(outcome_name(s.code()), s.number(), s.error(), s.reason());
}

// The first four bytes of a word's memory form: the characters of a
// four-character word.
py::bytes four_chars(std::int64_t word) {
  std::string chars;
  topbin::coding::append_word_chars(chars, word, 4);
  return py::bytes(chars);
}

py::tuple label_tuple(const Label& w) {
  return py::make_tuple(four_chars(w[fieldio::kKind]), w[fieldio::kStep],
                        four_chars(w[fieldio::kName]), w[fieldio::kLevel], w[fieldio::kDim1],
                        w[fieldio::kDim2], w[fieldio::kExtra], w[fieldio::kDensity]);
}

// A four-character word from at most four bytes, padded with blanks.
std::int64_t word_of(const py::bytes& chars) {
  const std::string_view text = chars;
  if (text.size() > 4) throw py::value_error("a four-character word takes at most 4 bytes");
  return fieldio::nc4to8(text);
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

// Values a label's field holds, or -1 when the label cannot be sized (a
// density outside -32..32, dimensions too large to compute with).
std::int64_t value_count(const py::tuple& label) {
  const Label w = label_words(label);
  const topbin::runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(w);
  return shape.ok() ? shape->values : -1;
}

// The floating-point exceptions that the programs trap (invalid operation,
// division by zero, overflow).  Python runs with them masked, so a call that
// must behave as the programs do clears the flags first and names the first
// one raised afterwards: "" when none.
constexpr int kTrapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

const char* raised_trap() {
  const int raised = std::fetestexcept(kTrapped);
  if (raised & FE_INVALID) return "floating invalid";
  if (raised & FE_DIVBYZERO) return "floating divide by zero";
  if (raised & FE_OVERFLOW) return "floating overflow";
  return "";
}

// The label tuple of a failed read when the reader got as far as a label
// (a label that cannot be sized, a field too large), else None.
py::object failed_label(const Status& s, const Label& label) {
  switch (s.code()) {
    case Code::bad_density:
    case Code::bad_dimensions:
    case Code::misfit:
    case Code::too_large:
      return label_tuple(label);
    default:
      return py::none();
  }
}

struct FreeDeleter {
  void operator()(double* p) const { std::free(p); }
};

// Reads fields in order from a descriptor the caller keeps open.
class Reader {
 public:
  Reader(int fd, std::string name) : reader_(fd, std::move(name)) {}

  // (outcome, field, errno, reason, label, values).  For "ok": the label
  // tuple, and the values as a float64 array of exactly the field's count,
  // or the bytes of the text of a "LABL" or "CHAR" record.  Otherwise values
  // are None, and so is the label unless the outcome is "bad_label" or
  // "too_large".  With `traps`, a field whose unpacking raises an exception
  // the programs trap is the outcome "trap", its reason the exception.
  py::tuple next(bool traps) {
    // Each field gets its own block, filled by the reader in place and then
    // cut to the field's size (a shrinking realloc keeps the block where it
    // is), so the array handed out is the buffer that was read into.
    std::unique_ptr<double, FreeDeleter> block(
        static_cast<double*>(std::malloc(kCapacity * sizeof(double))));
    if (!block) throw std::bad_alloc();
    Label label{};
    std::optional<Read> r;
    const char* trap = "";
    {
      py::gil_scoped_release unlocked;
      if (traps) std::feclearexcept(FE_ALL_EXCEPT);
      r.emplace(reader_.next(label, std::span<double>(block.get(), kCapacity)));
      if (traps) trap = raised_trap();
    }
    if (!r->ok()) {
      const Status& s = r->status();
      return py::make_tuple(outcome_name(s.code()), s.number(), s.error(), s.reason(),
                            failed_label(s, label), py::none());
    }
    if (*trap != '\0') {
      return py::make_tuple("trap", (*r)->field, 0, trap, label_tuple(label), py::none());
    }
    const std::int64_t field = (*r)->field;
    const std::int64_t count = (*r)->count;
    const auto n = static_cast<std::size_t>(count > 0 ? count : 0);
    if (fieldio::is_text_kind(label[fieldio::kKind])) {
      // Text words in memory form hold their characters in reading order.
      py::bytes text(reinterpret_cast<const char*>(block.get()), n * kWordBytes);
      return py::make_tuple("ok", field, 0, "", label_tuple(label), text);
    }
    if (n < kCapacity) {
      if (void* cut = std::realloc(block.get(), (n > 0 ? n : 1) * sizeof(double))) {
        block.release();
        block.reset(static_cast<double*>(cut));
      }
    }
    double* data = block.get();
    py::capsule owner(data, [](void* p) { std::free(p); });
    block.release();
    py::array_t<double> values({static_cast<py::ssize_t>(n)}, data, owner);
    return py::make_tuple("ok", field, 0, "", label_tuple(label), values);
  }

  // Reads the next field into arena[offset ..], which must have room for
  // the largest field (65341 values).  (outcome, field, errno, reason,
  // label, count): the caller takes its values as a view of the arena, so
  // that many fields share a few large blocks and no value is copied.
  py::tuple next_into(py::array_t<double, py::array::c_style>& arena, std::int64_t offset) {
    if (offset < 0 || arena.size() - offset < static_cast<py::ssize_t>(kCapacity)) {
      throw py::value_error("the arena has no room for a whole field at this offset");
    }
    double* start = arena.mutable_data() + offset;
    Label label{};
    std::optional<Read> r;
    {
      py::gil_scoped_release unlocked;
      r.emplace(reader_.next(label, std::span<double>(start, kCapacity)));
    }
    if (!r->ok()) {
      const Status& s = r->status();
      return py::make_tuple(outcome_name(s.code()), s.number(), s.error(), s.reason(),
                            failed_label(s, label), 0);
    }
    const std::int64_t field = (*r)->field;
    const std::int64_t count = (*r)->count;
    return py::make_tuple("ok", field, 0, "", label_tuple(label), count > 0 ? count : 0);
  }

 private:
  static constexpr std::size_t kCapacity = static_cast<std::size_t>(fieldio::kMaxValues);
  fieldio::FieldReader reader_;
};

// A float64 array of `count` values in fresh memory of its own, for the
// values of many fields.  It is asked for in huge pages where the system
// offers them: filling a large array page by page costs more than reading
// the file into it.
py::array_t<double> arena(std::int64_t count) {
  if (count <= 0) throw py::value_error("an arena holds at least one value");
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, bytes, MADV_HUGEPAGE);
  auto* block = new std::pair<void*, std::size_t>(p, bytes);
  py::capsule owner(block, [](void* b) {
    auto* held = static_cast<std::pair<void*, std::size_t>*>(b);
    ::munmap(held->first, held->second);
    delete held;
  });
  return py::array_t<double>({static_cast<py::ssize_t>(count)}, static_cast<double*>(p), owner);
}

// Writes fields in order to a descriptor the caller keeps open.
class Writer {
 public:
  Writer(int fd, std::string name) : writer_(fd, std::move(name)) {}

  // Packs and writes one field of numbers; `values` is copied first, since
  // range packing rewrites the array it is given.  (outcome, field, errno,
  // reason).
  py::tuple write(const py::tuple& label,
                  const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
    Label w = label_words(label);
    values_.assign(values.data(), values.data() + values.size());
    return put(w);
  }

  // Writes one "LABL" or "CHAR" record from its text, padded with blanks
  // to the label's count of words.
  py::tuple write_text(const py::tuple& label, const py::bytes& text) {
    Label w = label_words(label);
    const std::string_view chars = text;
    const std::size_t words = (chars.size() + kWordBytes - 1) / kWordBytes;
    values_.assign(words, 0.0);
    std::string padded(chars);
    padded.resize(words * kWordBytes, ' ');
    if (words > 0) std::memcpy(values_.data(), padded.data(), padded.size());
    return put(w);
  }

 private:
  py::tuple put(Label& w) {
    std::optional<Status> s;
    {
      py::gil_scoped_release unlocked;
      s.emplace(writer_.write(w, values_));
    }
    return result_tuple(*s);
  }

  fieldio::FieldWriter writer_;
  std::vector<double> values_;
};

// The fldinfo statistics line of a field's values.
std::string stats_line(const py::array_t<double, py::array::c_style | py::array::forcecast>& v) {
  const std::span<const double> values(v.data(), static_cast<std::size_t>(v.size()));
  return topbin::fldinfo::stats_line(topbin::fldinfo::field_stats(values));
}

// (line, trap): the statistics line as stats_line, and the exception the
// programs would trap while computing it ("" when none; the line is then
// what fldinfo prints).
py::tuple checked_stats_line(
    const py::array_t<double, py::array::c_style | py::array::forcecast>& v) {
  const std::span<const double> values(v.data(), static_cast<std::size_t>(v.size()));
  std::feclearexcept(FE_ALL_EXCEPT);
  const topbin::fldinfo::FieldStats stats = topbin::fldinfo::field_stats(values);
  std::string line = topbin::fldinfo::stats_line(stats);
  const char* trap = raised_trap();
  return py::make_tuple(line, trap);
}

// The lines fldinfo prints on standard output when its reading of the file
// `file` stops at field `field` for the reader outcome `outcome` ("damaged",
// "bad_label", "too_large"), each ended by a line feed; `label` is the label
// tuple of the last two.  The lines are bytes, as the name of the file is.
// They are the lines of the stopping routines it
// calls: the damage report and FLDINFO -4, the label check (LBLCHK -1 or
// -2), the record buffer (RECGET -1) or the value array (GETFLD2 -1).
py::bytes inspector_stop_lines(const std::string& outcome, const py::object& label,
                               const py::bytes& file_name, std::int64_t field) {
  const std::string file = file_name;
  std::string lines;
  auto add = [&lines](const std::string& line) {
    lines += line;
    lines += '\n';
  };
  if (outcome == "damaged") {
    add("0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE " + file + " AT RECORD " +
        std::to_string(field));
    add(topbin::runtime::termination_line("FLDINFO", -4));
    return py::bytes(lines);
  }
  if (outcome != "bad_label" && outcome != "too_large") {
    throw py::value_error("no stop lines for the outcome " + outcome);
  }
  const Label w = label_words(label.cast<py::tuple>());
  const topbin::runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(w);
  if (!shape.ok()) {
    std::string line = " ";
    fieldio::append_label_fields(line, w);
    add(line);
    add(topbin::runtime::termination_line(
        "LBLCHK", shape.status().is(Code::bad_density) ? -1 : -2));
  } else if (shape->record_words - fieldio::kLabelWords > fieldio::kMaxValues) {
    add(fieldio::too_small_line(w, " BUFFER IS TOO SMALL", fieldio::kMaxValues));
    add(topbin::runtime::termination_line("RECGET", -1));
  } else {
    add(fieldio::too_small_line(w, " ARRAY IS TOO SMALL", fieldio::kMaxValues));
    add(topbin::runtime::termination_line("GETFLD2", -1));
  }
  return py::bytes(lines);
}

// The fldinfo text lines of a text record, each ended by a line feed, as
// bytes: a text record may hold any byte.
py::bytes text_lines(const py::bytes& text) {
  const std::string_view chars = text;
  std::vector<std::int64_t> words((chars.size() + kWordBytes - 1) / kWordBytes, 0);
  std::string padded(chars);
  padded.resize(words.size() * kWordBytes, ' ');
  if (!words.empty()) std::memcpy(words.data(), padded.data(), padded.size());
  std::string out;
  topbin::fldinfo::append_text_lines(out, words);
  return py::bytes(out);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Field file reader and writer of the topbin libraries.";
  m.attr("MAX_VALUES") = fieldio::kMaxValues;
  m.attr("SPVAL") = fieldio::kSpval;
  m.attr("SPVALT") = fieldio::kSpvalt;

  py::class_<Reader>(m, "Reader")
      .def(py::init<int, std::string>(), py::arg("fd"), py::arg("name"))
      .def("next", &Reader::next, py::arg("traps") = false)
      .def("next_into", &Reader::next_into, py::arg("arena"), py::arg("offset"));
  py::class_<Writer>(m, "Writer")
      .def(py::init<int, std::string>(), py::arg("fd"), py::arg("name"))
      .def("write", &Writer::write, py::arg("label"), py::arg("values"))
      .def("write_text", &Writer::write_text, py::arg("label"), py::arg("text"));

  m.def("arena", &arena, py::arg("count"),
        "A float64 array of count values in fresh memory, in huge pages where offered.");
  m.def("value_count", &value_count, py::arg("label"),
        "Values the label's field holds, or -1 when the label cannot be sized.");
  m.def(
      "label_line",
      [](const py::tuple& label) {
        const Label w = label_words(label);
        return py::bytes(fieldio::label_line(w));
      },
      py::arg("label"), "The 63-column label line of the listings, as bytes.");
  m.def("stats_line", &stats_line, py::arg("values"));
  m.def("checked_stats_line", &checked_stats_line, py::arg("values"));
  m.def("inspector_stop_lines", &inspector_stop_lines, py::arg("outcome"), py::arg("label"),
        py::arg("file"), py::arg("field"));
  m.def("text_lines", &text_lines, py::arg("text"));
}
