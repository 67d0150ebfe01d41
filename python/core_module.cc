// fieldfile._core: the field reader and writer, the label line and the
// field summary of the C++ libraries, for the Python package.  Every read
// and write hands back what happened as a Result (an Outcome, the field, the
// errno, the reason and the payload); the pure-Python layer turns failures
// into exceptions.  Nothing here prints or exits.
//
// A label crosses as a tuple (kind, step, name, level, dim1, dim2, extra,
// density): kind and name as the four bytes of their word's memory form,
// the other six as integers.
//
// A Reader, a Writer and a PageBlocks each hold a lock across the call that
// runs with the GIL released, so Python threads sharing one are served one
// call at a time.  A lock is only ever waited for with the GIL released:
// a thread that holds one and wants the GIL back never waits on a thread
// that holds the GIL and wants the lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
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
#include "fieldio/recpk2.h"
#include "fldinfo/field_summary.h"
#include "packing/ieee.h"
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

// What a read or a write met, as the package names it (fieldfile._core.Outcome).
enum class Outcome {
  ok,            // done
  end,           // a clean end of the file
  damaged,       // framing or lengths that do not add up
  too_large,     // a field of more values than a field may hold
  bad_label,     // a label that cannot be sized or does not match its data
  read_failed,   // the system refused a read; errno says why
  write_failed,  // the system refused a write; errno says why
  trap,          // unpacking raised a floating-point exception the programs trap
};

// The package's outcome of a status of the field reader or writer: a label
// that cannot be sized and one that does not match the values handed over
// are both bad_label, and a failed write is write_failed whichever record
// it was writing.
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
    default:
      // The card core's and the binder's codes; the field reader and writer
      // never return them.
      throw std::logic_error("no package outcome for a status of code " +
                             std::to_string(static_cast<int>(code)));
  }
}

// What one call of the reader, the writer or the field access met, with its
// payload: the label tuple, and the values (a float64 array, or the bytes of
// a text record) or their count.  Built and dropped with the GIL held.
struct CallResult {
  Outcome outcome = Outcome::ok;
  std::int64_t field = 0;  // the field concerned, counted from 1; 0 when not known
  int error = 0;           // errno of read_failed and write_failed, else 0
  std::string reason;      // empty for ok and end
  py::object label = py::none();
  py::object values = py::none();
  std::int64_t count = 0;  // values of the field read (ok only)
};

CallResult result_of(const Status& s) {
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

std::string result_repr(const CallResult& r) {
  const py::object outcome = py::cast(r.outcome);
  std::string text = "<fieldfile._core.Result " + py::str(outcome).cast<std::string>() +
                     " field=" + std::to_string(r.field);
  if (r.error != 0) text += " errno=" + std::to_string(r.error);
  if (!r.reason.empty()) text += " reason=" + py::repr(py::str(r.reason)).cast<std::string>();
  if (r.outcome == Outcome::ok) text += " count=" + std::to_string(r.count);
  return text + ">";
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
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Room, in values, that a read needs: the largest field.
  static constexpr std::size_t kCapacity = static_cast<std::size_t>(fieldio::kMaxValues);

  // One read, before its payload is handed to Python: what the reader
  // returned, the label it got, and the trapped exception it raised ("" when
  // none or not asked for).  Holds no Python object.
  struct Got {
    std::optional<Read> read;
    Label label{};
    const char* trap = "";

    // Whether the label read is that of a text record.
    bool is_text() const { return fieldio::is_text_kind(label[fieldio::kKind]); }
  };

  // Reads the next field into start[0 .. kCapacity), under the lock and
  // with the GIL released.  A closed reader is at its end.
  Got read_into(double* start, bool traps) {
    Got got;
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> held(mutex_);
    if (closed_) {
      got.read.emplace(Status(Code::end));
      return got;
    }
    if (traps) std::feclearexcept(FE_ALL_EXCEPT);
    got.read.emplace(reader_.next(got.label, std::span<double>(start, kCapacity)));
    if (traps) got.trap = raised_trap();
    return got;
  }

  // Everything of a read but its values: on success the label tuple and
  // the count; for a failure the label tuple when the reader got as far as
  // a label (bad_label, too_large), else None; for a trap the label and the
  // exception as the reason.
  static CallResult described(const Got& got) {
    const Read& r = *got.read;
    if (!r.ok()) {
      CallResult failure = result_of(r.status());
      failure.label = failed_label(r.status(), got.label);
      return failure;
    }
    CallResult done;
    done.field = r->field;
    done.label = label_tuple(got.label);
    if (*got.trap != '\0') {
      done.outcome = Outcome::trap;
      done.reason = got.trap;
      return done;
    }
    done.count = r->count > 0 ? r->count : 0;
    return done;
  }

  // The next field.  For ok: the label tuple, and the values as a float64
  // array of exactly the field's count, or the bytes of the text of a "LABL"
  // or "CHAR" record.  Otherwise values are None, and so is the label unless
  // the outcome is bad_label, too_large or trap.  With `traps`, a field whose
  // unpacking raises an exception the programs trap is the outcome trap, its
  // reason the exception.
  CallResult next(bool traps) {
    // Each field gets its own block, filled by the reader in place and then
    // cut to the field's size (a shrinking realloc keeps the block where it
    // is), so the array handed out is the buffer that was read into.
    std::unique_ptr<double, FreeDeleter> block(
        static_cast<double*>(std::malloc(kCapacity * sizeof(double))));
    if (!block) throw std::bad_alloc();
    const Got got = read_into(block.get(), traps);
    CallResult r = described(got);
    if (r.outcome != Outcome::ok) return r;
    const auto n = static_cast<std::size_t>(r.count);
    if (got.is_text()) {
      // Text words in memory form hold their characters in reading order.
      r.values = py::bytes(reinterpret_cast<const char*>(block.get()), n * kWordBytes);
      return r;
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
    r.values = py::array_t<double>({static_cast<py::ssize_t>(n)}, data, owner);
    return r;
  }

  // Reads the next field into arena[offset ..], which must have room for
  // the largest field (65341 values).  The result carries the label and the
  // count, not the values: the caller takes them as a view of the arena, so
  // that many fields share a few large blocks and no value is copied.
  CallResult next_into(py::array_t<double, py::array::c_style>& arena, std::int64_t offset) {
    if (offset < 0 || arena.size() - offset < static_cast<py::ssize_t>(kCapacity)) {
      throw py::value_error("the arena has no room for a whole field at this offset");
    }
    return described(read_into(arena.mutable_data() + offset, false));
  }

  // Reads no more: every later read is the end.  Waits for a read under way
  // in another thread, so that the caller may then close the descriptor.
  void close() {
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> held(mutex_);
    closed_ = true;
  }

 private:
  fieldio::FieldReader reader_;
  std::mutex mutex_;
  bool closed_ = false;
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
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Packs and writes one field of numbers; `values` is copied first, since
  // range packing rewrites the array it is given.  The result carries the
  // outcome, the field, the errno and the reason.
  CallResult write(const py::tuple& label,
                   const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
    Label w = label_words(label);
    // The lock covers the copy into values_ as well as the write from it.
    std::unique_lock<std::mutex> held = lock();
    values_.assign(values.data(), values.data() + values.size());
    return put(w);
  }

  // Writes one "LABL" or "CHAR" record from its text, padded with blanks
  // to the label's count of words.
  CallResult write_text(const py::tuple& label, const py::bytes& text) {
    Label w = label_words(label);
    const std::string_view chars = text;
    const std::size_t words = (chars.size() + kWordBytes - 1) / kWordBytes;
    std::unique_lock<std::mutex> held = lock();
    values_.assign(words, 0.0);
    std::string padded(chars);
    padded.resize(words * kWordBytes, ' ');
    if (words > 0) std::memcpy(values_.data(), padded.data(), padded.size());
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

  CallResult put(Label& w) {
    std::optional<Status> s;
    {
      py::gil_scoped_release unlocked;
      s.emplace(writer_.write(w, values_));
    }
    return result_of(*s);
  }

  fieldio::FieldWriter writer_;
  std::vector<double> values_;
  std::mutex mutex_;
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
// `file` stops at field `field` for the reader outcome `outcome` (damaged,
// bad_label, too_large), each ended by a line feed; `label` is the label
// tuple of the last two.  The lines are bytes, as the name of the file is.
// They are the lines of the stopping routines it
// calls: the damage report and FLDINFO -4, the label check (LBLCHK -1 or
// -2), the record buffer (RECGET -1) or the value array (GETFLD2 -1).
py::bytes inspector_stop_lines(Outcome outcome, const py::object& label, const py::bytes& file_name,
                               std::int64_t field) {
  const std::string file = file_name;
  std::string lines;
  auto add = [&lines](const std::string& line) {
    lines += line;
    lines += '\n';
  };
  if (outcome == Outcome::damaged) {
    add("0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE " + file + " AT RECORD " +
        std::to_string(field));
    add(topbin::runtime::termination_line("FLDINFO", -4));
    return py::bytes(lines);
  }
  if (outcome != Outcome::bad_label && outcome != Outcome::too_large) {
    throw py::value_error("no stop lines for the outcome " +
                          py::str(py::cast(outcome)).cast<std::string>());
  }
  const Label w = label_words(label.cast<py::tuple>());
  const topbin::runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(w);
  if (!shape.ok()) {
    std::string line = " ";
    fieldio::append_label_fields(line, w);
    add(line);
    add(topbin::runtime::termination_line("LBLCHK",
                                          shape.status().is(Code::bad_density) ? -1 : -2));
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

// --- Reading one field at a known place, for the lazy xarray backend -------
//
// The backend indexes a file once (the labels and where each data record
// starts) and later reads single fields, from any process, by position.
// These calls decode one data record exactly as the reader does; they hand
// back what happened as a value and never print or stop.
namespace {

// Words of the data record a label calls for (never negative), or -1 when
// the label cannot be sized.
std::int64_t data_record_words(const py::tuple& label) {
  const Label w = label_words(label);
  const topbin::runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(w);
  if (!shape.ok()) return -1;
  return shape->record_words > fieldio::kLabelWords ? shape->record_words - fieldio::kLabelWords
                                                    : 0;
}

// Values in the missing band become NaN, when asked, in the same pass that
// the caller's values are last touched in.
// Every value is stored back, missing or not, so that the loop has no branch
// and the compiler can do it a vector at a time.
void missing_to_nan(std::span<double> values) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  double* x = values.data();
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) x[i] = fieldio::is_missing(x[i]) ? kNan : x[i];
}

// Where a field's data record lands and what checks it must pass.
struct Placed {
  Label label{};
  fieldio::RecordShape shape;
  std::int64_t data_words = 0;
  const char* fault = nullptr;  // why the field cannot be decoded into `out`
};

Placed place(const Label& label, std::int64_t out_size) {
  Placed p;
  p.label = label;
  const topbin::runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(p.label);
  if (!shape.ok()) {
    p.fault = "the label cannot be sized";
    return p;
  }
  p.shape = shape.value();
  p.data_words = std::max<std::int64_t>(p.shape.record_words - fieldio::kLabelWords, 0);
  if (p.data_words > fieldio::kMaxValues) {
    p.fault = "the data record is longer than the record buffer";
  } else if (std::max(p.shape.field_words, p.shape.values) > out_size) {
    p.fault = "the field has more values than the array given";
  }
  return p;
}

// Plain reals (density 1, not text) are stored as the values themselves.
bool is_plain(const Placed& p) {
  return p.shape.density == 1 && !fieldio::is_text_kind(p.label[fieldio::kKind]) &&
         p.data_words > 0;
}

// What reading or decoding one field met, held without Python objects so
// that it can be decided with the GIL released.
struct Met {
  Outcome outcome = Outcome::ok;
  int error = 0;            // errno of read_failed
  const char* reason = "";  // why, for the other failures
};

constexpr const char* kCutRecord = "the file ends inside a data record";

// The result of a field decoded into the caller's array: ok and the count
// of values it holds, or the failure met.
CallResult called(const Met& met, const Placed& p) {
  if (met.outcome == Outcome::read_failed) {
    return failed(Outcome::read_failed, met.error, std::strerror(met.error));
  }
  if (met.outcome != Outcome::ok) return failed(met.outcome, 0, met.reason);
  CallResult r;
  r.count = std::max<std::int64_t>(p.shape.values, 0);
  return r;
}

// Decodes the data words ibuf[8 ..] (file form) under p's label into out.
Met decode_buffer(const Placed& p, std::vector<std::int64_t>& ibuf, std::span<double> out,
                  bool nan) {
  std::copy(p.label.begin(), p.label.end(), ibuf.begin());
  if (fieldio::is_text_kind(p.label[fieldio::kKind])) {
    fieldio::flip_text_words(std::span<std::int64_t>(ibuf).subspan(
        fieldio::kLabelWords, static_cast<std::size_t>(p.data_words)));
  }
  if (!fieldio::unpack_record(out, ibuf).ok()) {
    return {Outcome::bad_label, 0, "the data record does not match its label"};
  }
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(p.shape.values, 0));
  if (nan) missing_to_nan(out.first(n));
  return {};
}

// Fills `dest` with `bytes` bytes of the file from byte `offset`: the
// positioned reads of a descriptor.
struct FileBytes {
  int fd;

  Met operator()(std::int64_t offset, std::size_t bytes, unsigned char* dest) const {
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t got = ::pread(fd, dest + done, bytes - done,
                                  static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {Outcome::read_failed, errno, ""};
      // The file ends inside the record: it was cut after it was indexed.
      if (got == 0) return {Outcome::damaged, 0, kCutRecord};
      done += static_cast<std::size_t>(got);
    }
    return {};
  }
};

// The same from the bytes of a whole file held in memory.
struct HeldBytes {
  const unsigned char* data;
  std::int64_t size;

  Met operator()(std::int64_t offset, std::size_t bytes, unsigned char* dest) const {
    if (offset < 0 || offset > size || static_cast<std::size_t>(size - offset) < bytes) {
      return {Outcome::damaged, 0, kCutRecord};
    }
    std::memcpy(dest, data + offset, bytes);
    return {};
  }
};

// Reads the data record whose values start at byte `offset` under p's
// label and decodes it into values[0 ..].  Plain reals are read straight
// into `values`; other records go through `ibuf`, the record buffer.
template <class Bytes>
Met read_placed(const Bytes& bytes_at, std::int64_t offset, const Placed& p,
                std::span<double> values, bool nan, std::vector<std::int64_t>& ibuf) {
  const auto bytes = static_cast<std::size_t>(p.data_words) * sizeof(double);
  const bool plain = is_plain(p);
  if (!plain) ibuf.assign(static_cast<std::size_t>(fieldio::kRecordBufferWords), 0);
  auto* dest = plain ? reinterpret_cast<unsigned char*>(values.data())
                     : reinterpret_cast<unsigned char*>(ibuf.data() + fieldio::kLabelWords);
  const Met got = bytes_at(offset, bytes, dest);
  if (got.outcome != Outcome::ok) return got;
  if (!plain) return decode_buffer(p, ibuf, values, nan);
  const std::span<double> read = values.first(static_cast<std::size_t>(p.data_words));
  if (!nan) {
    topbin::packing::clear_negative_zeros(read);
    return {};
  }
  // Negative zeros to 0 and missing values to NaN in one pass, without a
  // branch: -0.0 is the only value besides 0 that equals 0.
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  double* x = read.data();
  const std::size_t n = read.size();
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = x[i] == 0.0 ? 0.0 : (fieldio::is_missing(x[i]) ? kNan : x[i]);
  }
  return {};
}

using OutArray = py::array_t<double, py::array::c_style>;

// Reads the data record that starts (after its marker) at byte `offset` of
// the descriptor `fd`, under `label`, and decodes it into out[0 ..].  The
// outcome is ok, read_failed, damaged (the file ends inside the record) or
// bad_label; the field is not known here and is 0.
CallResult read_field_at(int fd, std::int64_t offset, const py::tuple& label, OutArray& out,
                         bool nan) {
  const Placed p = place(label_words(label), out.size());
  if (p.fault != nullptr) return failed(Outcome::bad_label, 0, p.fault);
  const std::span<double> values(out.mutable_data(), static_cast<std::size_t>(out.size()));
  std::vector<std::int64_t> ibuf;
  Met met;
  {
    py::gil_scoped_release unlocked;
    met = read_placed(FileBytes{fd}, offset, p, values, nan, ibuf);
  }
  return called(met, p);
}

// As read_field_at, from the bytes of a whole file held in memory.
CallResult decode_field_at(const py::buffer& file, std::int64_t offset, const py::tuple& label,
                           OutArray& out, bool nan) {
  const Placed p = place(label_words(label), out.size());
  if (p.fault != nullptr) return failed(Outcome::bad_label, 0, p.fault);
  const py::buffer_info info = file.request();
  const HeldBytes held{static_cast<const unsigned char*>(info.ptr),
                       static_cast<std::int64_t>(info.size * info.itemsize)};
  const std::span<double> values(out.mutable_data(), static_cast<std::size_t>(out.size()));
  std::vector<std::int64_t> ibuf;
  return called(read_placed(held, offset, p, values, nan, ibuf), p);
}

using Int64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The label words of row i of an index table (one row of 8 words a field).
Label table_row(const std::int64_t* table, std::int64_t i) {
  Label w;
  std::copy_n(table + i * fieldio::kLabelWords, fieldio::kLabelWords, w.begin());
  return w;
}

// Reads the fields `fields` (indices into the index: offsets and the table
// of label words) into the rows of `out`, one field a row of equal size, in
// one call with the GIL released.  A field of -1 is a row of missing
// values: NaN with `nan`, else the missing value.  The first failure stops
// the reading; the result's field is the failing field's number (from 1).
template <class Bytes>
CallResult read_fields(const Bytes& bytes_at, const Int64Array& offsets, const Int64Array& table,
                       const Int64Array& fields, OutArray& out, bool nan) {
  const std::int64_t n = offsets.size();
  const std::int64_t m = fields.size();
  if (table.ndim() != 2 || table.shape(0) != n || table.shape(1) != fieldio::kLabelWords) {
    throw py::value_error("the table holds one row of 8 label words for each offset");
  }
  if (m == 0) return CallResult{};
  if (out.size() % m != 0) throw py::value_error("out holds one row of equal size a field");
  const std::int64_t* index = fields.data();
  for (std::int64_t i = 0; i < m; ++i) {
    if (index[i] < -1 || index[i] >= n) throw py::index_error("a field outside the index");
  }
  const std::int64_t row = out.size() / m;
  const std::int64_t* at = offsets.data();
  const std::int64_t* words = table.data();
  double* rows = out.mutable_data();
  std::int64_t stopped = -1;
  Placed p;
  Met met;
  {
    py::gil_scoped_release unlocked;
    std::vector<std::int64_t> ibuf;
    for (std::int64_t i = 0; i < m && stopped < 0; ++i) {
      const std::span<double> values(rows + i * row, static_cast<std::size_t>(row));
      if (index[i] < 0) {
        std::fill(values.begin(), values.end(),
                  nan ? std::numeric_limits<double>::quiet_NaN() : fieldio::kSpval);
        continue;
      }
      p = place(table_row(words, index[i]), row);
      met = p.fault != nullptr ? Met{Outcome::bad_label, 0, p.fault}
                               : read_placed(bytes_at, at[index[i]], p, values, nan, ibuf);
      if (met.outcome != Outcome::ok) stopped = index[i];
    }
  }
  if (stopped < 0) return CallResult{};
  CallResult r = called(met, p);
  r.field = stopped + 1;
  return r;
}

CallResult read_fields_at(int fd, const Int64Array& offsets, const Int64Array& table,
                          const Int64Array& fields, OutArray& out, bool nan) {
  return read_fields(FileBytes{fd}, offsets, table, fields, out, nan);
}

CallResult decode_fields_at(const py::buffer& file, const Int64Array& offsets,
                            const Int64Array& table, const Int64Array& fields, OutArray& out,
                            bool nan) {
  const py::buffer_info info = file.request();
  const HeldBytes held{static_cast<const unsigned char*>(info.ptr),
                       static_cast<std::int64_t>(info.size * info.itemsize)};
  return read_fields(held, offsets, table, fields, out, nan);
}

// --- The label index of a whole file ---------------------------------------
//
// Every field's label and where its data record's values start, found with
// reads of the labels and the length markers alone: each data record is
// passed over by its length.  Every framing case is decided as the
// sequential reader decides it, so that damage is found here, with the
// field where it starts.

constexpr std::int64_t kMarker = 4;
constexpr std::int64_t kLabelBytes = fieldio::kLabelWords * 8;
// A label record and the marker of the data record after it.
constexpr std::int64_t kLookahead = 2 * kMarker + kLabelBytes + kMarker;
// Levels stored as unsigned 32-bit quantities come back negative.
constexpr std::int64_t kLargestLevel = std::numeric_limits<std::int32_t>::max();

std::uint32_t marker_at(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::int64_t word_at(const unsigned char* b) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = w << 8 | b[i];
  return static_cast<std::int64_t>(w);
}

// The label words of a label record as stored: the four-character words
// are byte-reversed on disk, their characters the last four bytes.
Label stored_label(const unsigned char* b) {
  Label w;
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = word_at(b + 8 * i);
  for (const std::size_t i : {fieldio::kKind, fieldio::kName}) {
    const unsigned char* word = b + 8 * i;
    const char chars[4] = {static_cast<char>(word[7]), static_cast<char>(word[6]),
                           static_cast<char>(word[5]), static_cast<char>(word[4])};
    w[i] = fieldio::nc4to8(std::string_view(chars, 4));
  }
  if (w[fieldio::kLevel] > kLargestLevel) w[fieldio::kLevel] -= std::int64_t{1} << 32;
  return w;
}

// Reads of a few bytes at a time, one read for each label record and the
// markers around it.
template <class Bytes>
class Window {
 public:
  Window(const Bytes& bytes_at, std::int64_t size) : bytes_at_(bytes_at), size_(size) {}

  // The `count` bytes from `offset`, which the caller has found inside the
  // file; nullptr with `met` set when they cannot be read.
  const unsigned char* get(std::int64_t offset, std::int64_t count, Met& met) {
    if (offset < start_ || offset + count > start_ + held_) {
      const std::int64_t want = std::min(std::max(count, kLookahead + kMarker), size_ - offset);
      met = bytes_at_(offset, static_cast<std::size_t>(want), bytes_.data());
      if (met.outcome != Outcome::ok) return nullptr;
      start_ = offset;
      held_ = want;
    }
    return bytes_.data() + (offset - start_);
  }

 private:
  const Bytes& bytes_at_;
  std::int64_t size_;
  std::int64_t start_ = 0;
  std::int64_t held_ = 0;
  std::array<unsigned char, kLookahead + kMarker> bytes_{};
};

// What indexing found: the fields up to where it stopped, and why it
// stopped (ok at a clean end, damaged, bad_label for a label the reader
// refuses, read_failed).
struct Indexed {
  std::vector<std::int64_t> offsets;
  std::vector<Label> labels;
  Met met;
  std::int64_t field = 0;  // where it stopped, from 1
  Label refused{};         // the label of bad_label
};

template <class Bytes>
void index_records(const Bytes& bytes_at, std::int64_t size, Indexed& found) {
  Window<Bytes> window(bytes_at, size);
  const Met damaged{Outcome::damaged, 0, "damaged"};
  Met& met = found.met;
  std::int64_t at = 0;
  while (true) {
    found.field = static_cast<std::int64_t>(found.offsets.size()) + 1;
    std::int64_t left = size - at;
    // The file ends where a label would start: a clean end.
    if (left == 0) return;
    // Fewer than 4 bytes left: a stray tail, not a record.
    if (left < kMarker) {
      met = damaged;
      return;
    }
    const unsigned char* b = window.get(at, kMarker, met);
    if (b == nullptr) return;
    const std::int64_t lead = marker_at(b);
    // A label record shorter than a label, or cut by the end of the file.
    if (lead < kLabelBytes || lead > left - 2 * kMarker) {
      met = damaged;
      return;
    }
    // The usual label record: the label, its trailing marker and the data
    // record's marker in one read.
    const bool usual = lead == kLabelBytes && left >= kLookahead;
    const unsigned char* raw =
        window.get(at + kMarker, usual ? kLabelBytes + 2 * kMarker : kLabelBytes, met);
    if (raw == nullptr) return;
    const Label w = stored_label(raw);
    // -1: the data record's marker is still to be read.
    std::int64_t data_lead =
        usual ? static_cast<std::int64_t>(marker_at(raw + kLabelBytes + kMarker)) : -1;
    const unsigned char* trail =
        usual ? raw + kLabelBytes : window.get(at + kMarker + lead, kMarker, met);
    if (trail == nullptr) return;
    // Unequal markers: the framing cannot be trusted from here on.
    if (marker_at(trail) != lead) {
      met = damaged;
      return;
    }
    const topbin::runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(w);
    const std::int64_t need =
        shape.ok() ? std::max<std::int64_t>(shape->record_words - fieldio::kLabelWords, 0) : -1;
    // The reader refuses these labels before it reads their data record.
    if (need < 0 || need > fieldio::kMaxValues || shape->values > fieldio::kMaxValues) {
      met = {Outcome::bad_label, 0, "refused"};
      found.refused = w;
      return;
    }
    at += 2 * kMarker + lead;
    left = size - at;
    // A label must be followed by its data record: even the end of the file
    // here is damage.
    if (left < kMarker) {
      met = damaged;
      return;
    }
    if (data_lead < 0) {
      const unsigned char* d = window.get(at, kMarker, met);
      if (d == nullptr) return;
      data_lead = marker_at(d);
    }
    // A data record shorter than its label requires, or cut by the end of
    // the file; a surplus beyond what the label requires is passed over.
    if (data_lead < 8 * need || data_lead > left - 2 * kMarker) {
      met = damaged;
      return;
    }
    const unsigned char* data_trail = window.get(at + kMarker + data_lead, kMarker, met);
    if (data_trail == nullptr) return;
    if (marker_at(data_trail) != data_lead) {
      met = damaged;
      return;
    }
    found.labels.push_back(w);
    found.offsets.push_back(at + kMarker);
    at += 2 * kMarker + data_lead;
  }
}

// (offsets, table, result): where each field's values start, its label
// words (one row of 8 a field) and what indexing met: ok, damaged, bad_label
// with the refused label, or read_failed; the field is where it stopped.
template <class Bytes>
py::tuple index_of(const Bytes& bytes_at, std::int64_t size) {
  Indexed found;
  {
    py::gil_scoped_release unlocked;
    index_records(bytes_at, size, found);
  }
  const auto n = static_cast<py::ssize_t>(found.offsets.size());
  py::array_t<std::int64_t> offsets(n);
  py::array_t<std::int64_t> table({n, static_cast<py::ssize_t>(fieldio::kLabelWords)});
  if (n > 0) {
    std::copy(found.offsets.begin(), found.offsets.end(), offsets.mutable_data());
    std::memcpy(table.mutable_data(), found.labels.data(),
                static_cast<std::size_t>(n) * sizeof(Label));
  }
  CallResult r;
  if (found.met.outcome == Outcome::read_failed) {
    r = failed(Outcome::read_failed, found.met.error, std::strerror(found.met.error));
  } else if (found.met.outcome != Outcome::ok) {
    r = failed(found.met.outcome, 0, found.met.reason);
    if (found.met.outcome == Outcome::bad_label) r.label = label_tuple(found.refused);
  }
  if (r.outcome != Outcome::ok) r.field = found.field;
  return py::make_tuple(offsets, table, r);
}

py::tuple index_file(int fd, std::int64_t size) { return index_of(FileBytes{fd}, size); }

py::tuple index_bytes(const py::buffer& file) {
  const py::buffer_info info = file.request();
  const auto size = static_cast<std::int64_t>(info.size * info.itemsize);
  return index_of(HeldBytes{static_cast<const unsigned char*>(info.ptr), size}, size);
}

// The label tuples of the rows of an index table.
py::list label_tuples(const Int64Array& table) {
  if (table.ndim() != 2 || table.shape(1) != fieldio::kLabelWords) {
    throw py::value_error("a table holds rows of 8 label words");
  }
  py::list out(static_cast<std::size_t>(table.shape(0)));
  for (py::ssize_t i = 0; i < table.shape(0); ++i) {
    out[static_cast<std::size_t>(i)] = label_tuple(table_row(table.data(), i));
  }
  return out;
}

// Values of many fields read into large blocks of fresh pages, each field
// then handed out as an array that owns just its own pages: a field that is
// kept holds its pages and no more, and the pages of a field that is dropped
// go back to the system.  The blocks are asked for in huge pages where the
// system offers them: filling a large block costs less than filling many
// small ones, page by page.
class PageBlocks {
 public:
  PageBlocks() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {}
  ~PageBlocks() { release_tail(); }
  PageBlocks(const PageBlocks&) = delete;
  PageBlocks& operator=(const PageBlocks&) = delete;

  // Reads the next field of `reader`, as Reader.next does: for ok the values
  // are a float64 array of the field's count that owns its pages, or the
  // bytes of a text record's text.
  CallResult next(Reader& reader) {
    // Threads sharing these blocks take turns: each read fills the pages
    // after the last field handed out.
    std::unique_lock<std::mutex> turn(mutex_, std::defer_lock);
    {
      py::gil_scoped_release unlocked;
      turn.lock();
    }
    constexpr std::size_t kRoom = Reader::kCapacity * sizeof(double);
    if (block_ == nullptr || size_ - used_ < kRoom) map_block();
    auto* start = reinterpret_cast<double*>(block_ + used_);
    const Reader::Got got = reader.read_into(start, false);
    CallResult r = Reader::described(got);
    if (r.outcome != Outcome::ok) return r;
    const auto count = r.count;
    if (got.is_text()) {
      // The text is copied out; its pages serve the next field.
      r.values = py::bytes(reinterpret_cast<const char*>(start),
                           static_cast<std::size_t>(count) * kWordBytes);
      return r;
    }
    const std::size_t bytes =
        std::max<std::size_t>(static_cast<std::size_t>(count) * sizeof(double), 1);
    const std::size_t piece = (bytes + page_ - 1) / page_ * page_;
    auto* held = new std::pair<void*, std::size_t>(start, piece);
    py::capsule owner(held, [](void* b) {
      auto* pages = static_cast<std::pair<void*, std::size_t>*>(b);
      ::munmap(pages->first, pages->second);
      delete pages;
    });
    used_ += piece;
    r.values = py::array_t<double>({static_cast<py::ssize_t>(count)}, start, owner);
    return r;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 20;

  void map_block() {
    release_tail();
    void* p =
        ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, kBlockBytes, MADV_HUGEPAGE);
    block_ = static_cast<unsigned char*>(p);
    size_ = kBlockBytes;
    used_ = 0;
  }

  // The pages of the current block that no field took.
  void release_tail() {
    if (block_ != nullptr && used_ < size_) ::munmap(block_ + used_, size_ - used_);
    block_ = nullptr;
    size_ = used_ = 0;
  }

  std::size_t page_;
  unsigned char* block_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
  std::mutex mutex_;
};

// The calls above, added to the module.
void add_field_access(py::module_& m) {
  py::class_<PageBlocks>(m, "PageBlocks")
      .def(py::init<>())
      .def("next", &PageBlocks::next, py::arg("reader"));
  m.def("data_record_words", &data_record_words, py::arg("label"),
        "Words of the data record the label calls for, or -1 when it cannot be sized.");
  m.def("read_field_at", &read_field_at, py::arg("fd"), py::arg("offset"), py::arg("label"),
        py::arg("out").noconvert(), py::arg("nan") = false,
        "Reads and decodes the data record at offset of fd into out; a Result.");
  m.def("decode_field_at", &decode_field_at, py::arg("file"), py::arg("offset"), py::arg("label"),
        py::arg("out").noconvert(), py::arg("nan") = false,
        "Decodes the data record at offset of the bytes of a file into out; a Result.");
  m.def("read_fields_at", &read_fields_at, py::arg("fd"), py::arg("offsets"), py::arg("table"),
        py::arg("fields"), py::arg("out").noconvert(), py::arg("nan") = false,
        "Reads and decodes the indexed fields `fields` (-1: missing) of fd into the rows of "
        "out; a Result whose field is the failing field's.");
  m.def("decode_fields_at", &decode_fields_at, py::arg("file"), py::arg("offsets"),
        py::arg("table"), py::arg("fields"), py::arg("out").noconvert(), py::arg("nan") = false,
        "As read_fields_at, from the bytes of a whole file.");
  m.def("index_file", &index_file, py::arg("fd"), py::arg("size"),
        "(offsets, table, Result): the label index of the regular file fd of size bytes.");
  m.def("index_bytes", &index_bytes, py::arg("file"),
        "(offsets, table, Result): the label index of the bytes of a whole file.");
  m.def("label_tuples", &label_tuples, py::arg("table"),
        "The label tuples of the rows of an index table.");
}

// The outcomes and the result of a call, added to the module.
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
      .value("trap", Outcome::trap, "a floating-point exception the programs trap");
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

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Field file reader and writer of the topbin libraries.";
  m.attr("MAX_VALUES") = fieldio::kMaxValues;
  m.attr("SPVAL") = fieldio::kSpval;
  m.attr("SPVALT") = fieldio::kSpvalt;
  add_results(m);

  py::class_<Reader>(m, "Reader")
      .def(py::init<int, std::string>(), py::arg("fd"), py::arg("name"))
      .def("next", &Reader::next, py::arg("traps") = false)
      .def("next_into", &Reader::next_into, py::arg("arena"), py::arg("offset"))
      .def("close", &Reader::close,
           "Reads no more, once a read under way in another thread is done.");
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
  add_field_access(m);
}
