// Reading fields in order: fieldfile._core.Reader over the field layer's
// FieldReader, and PageBlocks, which hands each field's values out in pages
// of their own.
//
// A Reader and a PageBlocks each hold a lock across the call that runs with
// the GIL released, so Python threads sharing one are served one call at a
// time.  A lock is only ever waited for with the GIL released: a thread that
// holds one and wants the GIL back never waits on a thread that holds the GIL
// and wants the lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/labels.h"
#include "core/module_parts.h"
#include "core/results.h"
#include "core/traps.h"
#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/field_file.h"
#include "runtime/cpu_quota.h"

namespace topbin::python {
namespace {

using runtime::Code;
using runtime::Status;
using Read = runtime::Result<fieldio::FieldValues>;

constexpr std::size_t kWordBytes = 8;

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

  // Room, in values, that a read needs: the largest field, sized as the
  // programs size their arrays from the first field.  Call with the GIL
  // held; it lets it go while it takes the lock.
  std::size_t capacity() {
    // Sizing may wait for the first bytes of a pipe that a Python thread
    // feeds, so the GIL is let go first.
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> held(mutex_);
    return static_cast<std::size_t>(reader_.capacity());
  }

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

  // Reads the next field into start[0 .. capacity()), under the lock and
  // with the GIL released.  A closed reader is at its end.
  Got read_into(double* start, bool traps) {
    Got got;
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> held(mutex_);
    if (closed_) {
      got.read.emplace(Status(Code::end));
      return got;
    }
    if (traps) clear_traps();
    got.read.emplace(reader_.next(
        got.label, std::span<double>(start, static_cast<std::size_t>(reader_.capacity()))));
    if (traps) got.trap = raised_trap();
    return got;
  }

  // What a read hands to Python, but its values: (status, label, trap).
  // The label tuple is there for ok, and for a failure when the reader got
  // as far as a label (a label that cannot be sized, a field too large),
  // else None; trap names the exception the programs would trap ("" when
  // none).  An ok status carries the field's number.
  struct Described {
    Status status;
    py::object label = py::none();
    std::int64_t count = 0;  // values of the field read (ok only)
  };

  static Described described(const Got& got) {
    const Read& r = *got.read;
    Described d;
    if (!r.ok()) {
      d.status = r.status();
      d.label = failed_label(r.status(), got.label);
      return d;
    }
    d.status = Status(Code::ok, r->field);
    d.label = label_tuple(got.label);
    d.count = r->count > 0 ? r->count : 0;
    return d;
  }

  // The next field: (status, label, values, trap).  For ok the values are a
  // float64 array of exactly the field's count, or the bytes of the text of a
  // "LABL" or "CHAR" record; otherwise None.  With `traps`, trap names the
  // exception the programs trap that unpacking the field raised ("" when
  // none), and the values are then None.
  py::tuple next(bool traps) {
    // Each field gets its own block, filled by the reader in place and then
    // cut to the field's size (a shrinking realloc keeps the block where it
    // is), so the array handed out is the buffer that was read into.
    const std::size_t capacity = this->capacity();
    std::unique_ptr<double, FreeDeleter> block(
        static_cast<double*>(std::malloc(capacity * sizeof(double))));
    if (!block) throw std::bad_alloc();
    const Got got = read_into(block.get(), traps);
    const Described d = described(got);
    if (!d.status.ok() || *got.trap != '\0') {
      return py::make_tuple(d.status, d.label, py::none(), got.trap);
    }
    const auto n = static_cast<std::size_t>(d.count);
    if (got.is_text()) {
      // Text words in memory form hold their characters in reading order.
      return py::make_tuple(d.status, d.label,
                            py::bytes(reinterpret_cast<const char*>(block.get()), n * kWordBytes),
                            "");
    }
    if (n < capacity) {
      if (void* cut = std::realloc(block.get(), (n > 0 ? n : 1) * sizeof(double))) {
        static_cast<void>(block.release());
        block.reset(static_cast<double*>(cut));
      }
    }
    double* data = block.release();
    py::capsule owner(data, [](void* p) { std::free(p); });
    return py::make_tuple(d.status, d.label,
                          py::array_t<double>({static_cast<py::ssize_t>(n)}, data, owner), "");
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

  // Reads the next field of `reader`, as Reader.next does: (status, label,
  // values, ""), for ok the values a float64 array of the field's count that
  // owns its pages, or the bytes of a text record's text.
  py::tuple next(Reader& reader) {
    // Threads sharing these blocks take turns: each read fills the pages
    // after the last field handed out.
    std::unique_lock<std::mutex> turn(mutex_, std::defer_lock);
    {
      py::gil_scoped_release unlocked;
      turn.lock();
    }
    const std::size_t room = reader.capacity() * sizeof(double);
    if (block_ == nullptr || size_ - used_ < room) map_block(room);
    auto* start = reinterpret_cast<double*>(block_ + used_);
    const Reader::Got got = reader.read_into(start, false);
    const Reader::Described d = Reader::described(got);
    if (!d.status.ok()) return py::make_tuple(d.status, d.label, py::none(), "");
    const auto count = d.count;
    if (got.is_text()) {
      // The text is copied out; its pages serve the next field.
      return py::make_tuple(d.status, d.label,
                            py::bytes(reinterpret_cast<const char*>(start),
                                      static_cast<std::size_t>(count) * kWordBytes),
                            "");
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
    return py::make_tuple(d.status, d.label,
                          py::array_t<double>({static_cast<py::ssize_t>(count)}, start, owner), "");
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 20;

  // A new block of at least `room` bytes.
  void map_block(std::size_t room) {
    release_tail();
    const std::size_t bytes = std::max(kBlockBytes, (room + page_ - 1) / page_ * page_);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);
    block_ = static_cast<unsigned char*>(p);
    size_ = bytes;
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

}  // namespace

void add_reading(py::module_& m) {
  py::class_<Reader>(m, "Reader")
      .def(py::init<int, std::string>(), py::arg("fd"), py::arg("name"))
      .def("next", &Reader::next, py::arg("traps") = false,
           "(status, label, values, trap) of the next field.")
      .def("close", &Reader::close,
           "Reads no more, once a read under way in another thread is done.");
  py::class_<PageBlocks>(m, "PageBlocks")
      .def(py::init<>())
      .def("next", &PageBlocks::next, py::arg("reader"),
           "(status, label, values, trap) of the next field of reader, in pages of its own.");
  m.def("available_cpus", &runtime::available_cpus,
        "CPUs this process may use: its affinity, lowered to its control group's CPU quota.");
}

}  // namespace topbin::python
