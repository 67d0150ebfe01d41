// Field files whose bytes come from elsewhere: a Python callable fetches
// ranges of a remote object (an HTTP server, an object store) and the field
// layer frames, indexes and decodes those bytes exactly as it does a local
// file's.  Python never frames a record: it only moves bytes.
//
// A round trip to a store costs far more than the bytes of a label, so
// ranges are asked for many at a time: the index guesses that the fields
// ahead are laid out as the one it has just framed and fetches the label
// windows they would have in one call, confirming each by the framing as it
// comes to it (a wrong guess only costs a fetch of the right place); a read
// of many fields fetches their data records as a few large ranges, a batch
// of them at a time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/indexing.h"
#include "core/module_parts.h"
#include "core/results.h"
#include "fieldio/format/byte_source.h"
#include "fieldio/format/field_frame.h"
#include "fieldio/format/layout.h"
#include "fieldio/io/file_bytes.h"
#include "runtime/status.h"

namespace topbin::python {
namespace {

using runtime::Code;
using runtime::Status;

// A range of the object: `length` bytes from `start`.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t end() const { return start + length; }
};

// Ranges nearer to each other than these are fetched as one, the bytes
// between costing less than another round trip: label windows of small
// fields, and the data records of fields near each other.
constexpr std::int64_t kLabelGap = 4 << 10;
constexpr std::int64_t kRecordGap = 64 << 10;
// The most bytes of one range of a read, and of the ranges fetched at once:
// what a read holds in memory beside the values it decodes.
constexpr std::int64_t kRangeBytes = 16 << 20;
constexpr std::int64_t kBatchBytes = 4 * kRangeBytes;
// Label windows guessed at once by the index: the first batch, and the
// most, the count growing fourfold while the guesses hold.
constexpr std::int64_t kFirstGuesses = 16;
constexpr std::int64_t kMostGuesses = 4096;

// Sorts `ranges` and joins those that overlap or lie within `gap` bytes of
// each other, as long as a joined range stays within `most` bytes.
std::vector<ByteRange> joined(std::vector<ByteRange> ranges, std::int64_t gap, std::int64_t most) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<ByteRange> out;
  for (const ByteRange& r : ranges) {
    if (!out.empty()) {
      ByteRange& last = out.back();
      const std::int64_t end = std::max(last.end(), r.end());
      if (r.start - last.end() <= gap && end - last.start <= most) {
        last.length = end - last.start;
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

// The bytes of an object of known size, fetched by a call of
// fetch(starts, lengths, into), which puts the ranges one after the other
// into the writable buffer `into` and returns one item a range: None when
// it filled the range's place, the range's bytes (a bytes-like object of
// exactly its length) to be copied there, or the exception that fetching it
// met.  The GIL is taken only around that call, so that the field layer
// runs without it between fetches.  Anything other than the bytes asked for
// (an exception, a short or long answer) is a failed read, never data; the
// exception is kept and handed back beside the status as its cause, so that
// the Python side names it.
//
// Ranges fetched ahead (fetch_ahead) are kept until forget(), in one buffer
// that the call reuses from batch to batch (fresh memory costs the kernel
// a page clearing each time): a read within one is served from it, or fails
// as fetching it failed; any other read is fetched on its own.  One source
// serves one call of the module, whose reads are made one after the other.
class FetchedBytes final : public fieldio::ByteSource, public LabelsAhead {
 public:
  FetchedBytes(py::object fetch, std::int64_t size) : fetch_(std::move(fetch)), size_(size) {}

  // The exception that the fetch of the bytes of the last failed read met,
  // or None.  Call with the GIL held.
  py::object cause() const { return cause_ ? cause_ : py::none(); }

  std::int64_t size() const override { return size_; }

  Status read(std::int64_t offset, std::span<unsigned char> dest) const override {
    const auto want = static_cast<std::int64_t>(dest.size());
    // Past the object's end, as a local file ends: the caller decides
    // whether that is a clean end or damage.
    if (offset < 0 || offset > size_ || size_ - offset < want) return Status(Code::end);
    if (want == 0) return {};
    if (const Kept* kept = kept_at(offset, want)) {
      if (!kept->failure.ok()) {
        py::gil_scoped_acquire locked;
        cause_ = kept->cause >= 0 ? py::object(causes_[static_cast<std::size_t>(kept->cause)])
                                  : py::object(py::none());
        return kept->failure;
      }
      std::memcpy(dest.data(), arena_.get() + kept->at + (offset - kept->range.start), dest.size());
      return {};
    }
    const ByteRange one{offset, want};
    py::gil_scoped_acquire locked;
    return fetch_into(std::span<const ByteRange>(&one, 1), dest);
  }

  // Fetches `ranges` in one call and keeps what came, each range's bytes
  // or its failure, in place of what was kept before.  Call without the
  // GIL.
  void fetch_ahead(std::vector<ByteRange> ranges) const {
    kept_.clear();
    if (ranges.empty()) return;
    std::int64_t total = 0;
    for (const ByteRange& r : ranges) total += r.length;
    if (arena_bytes_ < total) {
      arena_.reset();
      arena_ = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(total));
      arena_bytes_ = total;
    }
    std::vector<Status> failures(ranges.size());
    std::vector<std::int64_t> causes(ranges.size(), -1);
    {
      py::gil_scoped_acquire locked;
      causes_ = py::list();
      fetch_each(ranges, std::span<unsigned char>(arena_.get(), static_cast<std::size_t>(total)),
                 failures, causes);
    }
    std::int64_t at = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      kept_.push_back({ranges[i], at, std::move(failures[i]), causes[i]});
      at += ranges[i].length;
    }
    // Kept ranges are looked up by their start.
    std::sort(kept_.begin(), kept_.end(),
              [](const Kept& a, const Kept& b) { return a.range.start < b.range.start; });
  }

  void forget() const { kept_.clear(); }

  // The windows of the labels the index expects after the field it has
  // just located: `next` is where the next label record starts, `stride`
  // what that field took.  Those windows are where the index reads each
  // field's trailing marker together with the label record after it.
  void next_label_at(std::int64_t next, std::int64_t stride) const override {
    if (stride <= 0 || next > size_ - stride) return;
    const std::int64_t first = next + stride;  // the label after the next
    if (kept_at(window_of(first).start, window_of(first).length) != nullptr) return;
    // A wrong guess, or the guesses ran out.
    guesses_ = guessed_to_ >= first ? kFirstGuesses : std::min(guesses_ * 4, kMostGuesses);
    std::vector<ByteRange> windows;
    std::int64_t label = first;
    for (std::int64_t k = 0; k < guesses_; ++k) {
      windows.push_back(window_of(label));
      guessed_to_ = label;
      if (label > size_ - stride) break;
      label += stride;
    }
    fetch_ahead(joined(std::move(windows), kLabelGap, kRangeBytes));
  }

 private:
  struct Kept {
    ByteRange range;
    std::int64_t at = 0;      // where its bytes lie in the arena
    Status failure;           // not ok when fetching the range failed
    std::int64_t cause = -1;  // the exception it met: its index in causes_
  };

  // The window the index reads for the label record at `label`: the
  // marker before it and the bytes a WindowedBytes takes from there.
  ByteRange window_of(std::int64_t label) const {
    const std::int64_t start = std::max<std::int64_t>(label - fieldio::kMarkerBytes, 0);
    return {start, std::min(fieldio::WindowedBytes::kWindowBytes, size_ - start)};
  }

  // The kept range that holds [offset, offset + want), or null.
  const Kept* kept_at(std::int64_t offset, std::int64_t want) const {
    auto after =
        std::upper_bound(kept_.begin(), kept_.end(), offset,
                         [](std::int64_t at, const Kept& k) { return at < k.range.start; });
    if (after == kept_.begin()) return nullptr;
    const Kept& k = *(after - 1);
    return offset - k.range.start <= k.range.length - want ? &k : nullptr;
  }

  // Fetches `ranges` into `into`, laid one after the other, in one call;
  // failures[i] tells how range i fared, and causes[i] where in causes_ the
  // exception it met is (-1: none).  GIL held.
  void fetch_each(std::span<const ByteRange> ranges, std::span<unsigned char> into,
                  std::span<Status> failures, std::span<std::int64_t> causes) const {
    py::list starts;
    py::list lengths;
    for (const ByteRange& r : ranges) {
      starts.append(r.start);
      lengths.append(r.length);
    }
    const py::memoryview view = py::memoryview::from_memory(
        into.data(), static_cast<py::ssize_t>(into.size()), /*readonly=*/false);
    py::object answers;
    try {
      answers = fetch_(starts, lengths, view);
    } catch (py::error_already_set& e) {
      // The call as a whole failed: every range failed with it.
      causes_.append(e.value());
      for (Status& f : failures) f = Status(Code::read_failed, 0, EIO, e.what());
      for (std::int64_t& c : causes) c = static_cast<std::int64_t>(causes_.size()) - 1;
      view.attr("release")();
      return;
    }
    view.attr("release")();
    const py::sequence items = answers;
    std::int64_t at = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const py::object item = i < items.size() ? py::object(items[i]) : py::object(py::str());
      failures[i] = placed(
          item, ranges[i],
          into.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(ranges[i].length)),
          causes[i]);
      at += ranges[i].length;
    }
  }

  // The failure of one range fetched on its own into `dest`, or ok.  GIL
  // held.
  Status fetch_into(std::span<const ByteRange> one, std::span<unsigned char> dest) const {
    Status failure;
    std::int64_t cause = -1;
    fetch_each(one, dest, std::span<Status>(&failure, 1), std::span<std::int64_t>(&cause, 1));
    if (!failure.ok()) {
      cause_ = cause >= 0 ? py::object(causes_[static_cast<std::size_t>(cause)])
                          : py::object(py::none());
    }
    return failure;
  }

  // ok when `item` says the range's place was filled, or holds exactly the
  // bytes of `range` (copied into `place`); else the failure (an exception
  // kept in causes_, `cause` its index).  GIL held.
  Status placed(const py::object& item, const ByteRange& range, std::span<unsigned char> place,
                std::int64_t& cause) const {
    if (item.is_none()) return {};
    if (PyExceptionInstance_Check(item.ptr()) != 0) {
      causes_.append(item);
      cause = static_cast<std::int64_t>(causes_.size()) - 1;
      return Status(Code::read_failed, 0, EIO, py::str(item).cast<std::string>());
    }
    if (!PyObject_CheckBuffer(item.ptr())) {
      return Status(Code::read_failed, 0, EIO,
                    "no bytes came of the " + std::to_string(range.length) + " asked for at byte " +
                        std::to_string(range.start));
    }
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(item).request();
    const auto held = static_cast<std::int64_t>(info.size * info.itemsize);
    if (held != range.length) {
      return Status(Code::read_failed, 0, EIO,
                    std::to_string(held) + " bytes came of the " + std::to_string(range.length) +
                        " asked for at byte " + std::to_string(range.start));
    }
    std::memcpy(place.data(), info.ptr, place.size());
    return {};
  }

  py::object fetch_;
  std::int64_t size_;
  mutable std::vector<Kept> kept_;
  // The bytes of the kept ranges; reused by every batch of the call.
  mutable std::unique_ptr<unsigned char[]> arena_;
  mutable std::int64_t arena_bytes_ = 0;
  mutable std::int64_t guesses_ = kFirstGuesses / 4;
  mutable std::int64_t guessed_to_ = -1;  // the last label guessed
  // Written and read with the GIL held: the exceptions the kept ranges met,
  // and the cause of the last failed read.
  mutable py::list causes_;
  mutable py::object cause_;
};

// (offsets, table, status, cause).
py::tuple index_fetched(const py::object& fetch, std::int64_t size, const std::string& name) {
  const FetchedBytes bytes(fetch, size);
  const py::tuple found = index_of(bytes, name, &bytes);
  return py::make_tuple(found[0], found[1], found[2], bytes.cause());
}

// The data record of field `field` (from 0) of an index: from its first
// value word to its trailing marker.  Empty for a label the index could not
// size, which the read then refuses in its own words.
ByteRange record_of(const FieldsAsked& asked, std::int64_t field) {
  const std::span<const std::int64_t> label(asked.table + field * fieldio::kLabelWords,
                                            fieldio::kLabelWords);
  fieldio::FieldSize size;
  if (!fieldio::size_field(label, std::numeric_limits<std::int64_t>::max(), field + 1, size).ok() ||
      size.data_words > (std::numeric_limits<std::int64_t>::max() / fieldio::kWordBytes)) {
    return {asked.offsets[field], 0};
  }
  return {asked.offsets[field], size.data_words * fieldio::kWordBytes};
}

// Reads the fields asked for a batch at a time: the data records of a batch
// are fetched at once as ranges of at most kRangeBytes (neighbours joined),
// at most kBatchBytes in all unless one record is larger, then decoded.
// Call without the GIL.
Status read_in_batches(const FetchedBytes& bytes, const FieldsAsked& asked, bool nan) {
  // The rows in the order of their fields' places in the object.
  std::vector<std::int64_t> order;
  order.reserve(static_cast<std::size_t>(asked.count));
  for (std::int64_t i = 0; i < asked.count; ++i) order.push_back(i);
  const auto place = [&](std::int64_t row) {
    const std::int64_t field = asked.index[row];
    return field < 0 ? std::int64_t{-1} : asked.offsets[field];
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int64_t a, std::int64_t b) { return place(a) < place(b); });
  std::size_t next = 0;
  while (next < order.size()) {
    std::vector<ByteRange> records;
    std::vector<std::int64_t> rows;
    std::int64_t held = 0;
    for (; next < order.size(); ++next) {
      const std::int64_t row = order[next];
      const std::int64_t field = asked.index[row];
      if (field >= 0) {
        const ByteRange record = record_of(asked, field);
        if (!rows.empty() && held + record.length > kBatchBytes) break;
        held += record.length;
        if (record.length > 0) records.push_back(record);
      }
      rows.push_back(row);
    }
    bytes.fetch_ahead(joined(std::move(records), kRecordGap, kRangeBytes));
    const Status s = read_asked(bytes, asked, nan, rows);
    bytes.forget();
    if (!s.ok()) return s;
  }
  return {};
}

// (status, cause).
py::tuple read_fetched(const py::object& fetch, std::int64_t size, const Int64Array& offsets,
                       const Int64Array& table, const Int64Array& fields, OutArray& out, bool nan,
                       const std::string& name) {
  const FetchedBytes bytes(fetch, size);
  const FieldsAsked asked = fields_asked(offsets, table, fields, out, name);
  Status s;
  {
    py::gil_scoped_release unlocked;
    s = read_in_batches(bytes, asked, nan);
  }
  return py::make_tuple(fields_result(s), bytes.cause());
}

}  // namespace

void add_remote_source(py::module_& m) {
  m.def("index_fetched", &index_fetched, py::arg("fetch"), py::arg("size"), py::arg("name"),
        "(offsets, table, Status, cause): the label index of an object of size bytes whose "
        "ranges fetch(starts, lengths) returns, one item a range: its bytes, or the exception "
        "that fetching it met.  Labels and markers only are fetched, many at a time where the "
        "fields ahead look alike.  cause is the exception of the fetch that failed, else None.");
  m.def("read_fetched", &read_fetched, py::arg("fetch"), py::arg("size"), py::arg("offsets"),
        py::arg("table"), py::arg("fields"), py::arg("out").noconvert(), py::arg("nan") = false,
        py::arg("name") = std::string(),
        "(Status, cause): decodes the indexed fields `fields` (-1: missing) of an object whose "
        "ranges fetch(starts, lengths) returns into the rows of out, their data records "
        "fetched a batch of large ranges at a time; read_failed for a range whose fetch "
        "failed (cause: its exception) or came other than asked.");
}

}  // namespace topbin::python
