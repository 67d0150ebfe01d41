#include "fieldio/recget.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/label_fields.h"
#include "fieldio/lblchk.h"
#include "fieldio/nc4to8.h"
#include "fieldio/reasons.h"
#include "fieldio/record_format.h"
#include "fieldio/record_framing.h"
#include "packing/ieee.h"
#include "runtime/descriptor_io.h"
#include "runtime/diagnostics.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/xit.h"

namespace topbin::fieldio {

namespace {

// Levels stored as unsigned 32-bit quantities come back negative.
constexpr std::int64_t kLargestLevel = 2147483647;
constexpr std::int64_t kTwoTo32 = 4294967296;

std::array<ReadReport, runtime::kMaxUnit + 1> reports = [] {
  std::array<ReadReport, runtime::kMaxUnit + 1> all{};
  all.fill(ReadReport{RecordStatus::ok, 0});
  return all;
}();

std::int64_t unit_of(std::int64_t nfl) {
  // A unit number outside the stream layer's range is left for it to refuse;
  // the magnitude is taken without overflow.
  if (nfl < -runtime::kMaxUnit) return nfl;
  return nfl < 0 ? -nfl : nfl;
}

void remember(std::int64_t nf, RecordStatus status, std::int64_t field) {
  if (nf >= 0 && nf <= runtime::kMaxUnit) reports[static_cast<std::size_t>(nf)] = {status, field};
}

bool label_matches(std::span<const std::int64_t> label, const Request& request) {
  const std::int64_t kind = request.kind;
  const std::int64_t nstep = request.nstep;
  const std::int64_t name = request.name;
  const std::int64_t level = request.level;
  if (kind != -1 && kind != label[0]) return false;
  if (name == 0 || name == nc4to8("NEXT")) return true;
  if (name != -1 && name != nc4to8("  -1") && name != label[2]) return false;
  if (nstep != -1 && nstep != label[1]) return false;
  return level == -1 || level == label[3];
}

}  // namespace

void rdbuf(std::int64_t nf, std::span<std::int64_t> ibuf, std::int64_t& length, bool& ok) {
  ok = false;
  const std::int64_t wanted = std::max<std::int64_t>(length, 0);
  if (static_cast<std::uint64_t>(wanted) > ibuf.size()) {
    runtime::internal_error("RDBUF CALLED WITH A LENGTH BEYOND ITS BUFFER");
  }
  const RecordStatus status = read_record(nf, ibuf.first(static_cast<std::size_t>(wanted)));
  ok = status == RecordStatus::ok;
  if (status == RecordStatus::end_of_file) length = 0;
}

void rdskip(std::int64_t nf, std::int64_t& length, bool& ok) {
  const RecordStatus status = skip_record(nf);
  ok = status == RecordStatus::ok;
  if (status == RecordStatus::end_of_file) length = 0;
}

void recget(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
            std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok) {
  bool direct = false;
  recget(nfl, kind, nstep, name, level, ibuf, maxpk, ok, {}, direct);
}

Search search_field(runtime::DescriptorReader& reader, std::int64_t& records,
                    const Request& request, std::span<std::int64_t> ibuf, std::int64_t maxpk,
                    std::span<double> g) {
  Search found;
  // The room behind the label never exceeds what the buffer really holds.
  const std::int64_t room =
      std::min<std::int64_t>(maxpk, static_cast<std::int64_t>(ibuf.size()) - kLabelWords);
  std::span<std::int64_t> label = ibuf.first(kLabelWords);
  auto frame = [&reader, &records](std::span<std::byte> bytes) {
    const RecordStatus status =
        read_frame(reader, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    if (status == RecordStatus::ok) ++records;
    return status;
  };

  for (;;) {
    // Records alternate label, data: before a label 2(k-1) records are done,
    // before its data record 2(k-1)+1, so both give field k.
    found.field = records / 2 + 1;
    const RecordStatus label_status = frame(std::as_writable_bytes(label));
    if (label_status != RecordStatus::ok) {
      // Only the end of the file where a label would start is a clean end;
      // a cut, a short label record or unequal markers are damage.
      found.status = label_status;
      found.error = reader.error();
      return found;
    }
    flip_label_words(label);
    if (label[kLevel] > kLargestLevel) label[kLevel] -= kTwoTo32;

    if (!label_matches(label, request)) {
      const RecordStatus skipped = frame({});
      if (skipped != RecordStatus::ok) {
        // A label must be followed by its data record: even the end of the
        // file here is damage.
        found.status = skipped == RecordStatus::read_failed ? skipped : RecordStatus::damaged;
        found.error = reader.error();
        return found;
      }
      continue;
    }

    RecordShape shape;
    if (record_shape(label, shape) != LabelFault::none) {
      found.status = RecordStatus::ok;
      found.bad_label = true;
      return found;
    }
    const std::int64_t data_words = shape.record_words - kLabelWords;
    if (data_words > room) {
      found.status = RecordStatus::ok;
      found.data_words = data_words;
      found.room = room;
      return found;
    }
    const bool text = is_text_kind(label[kKind]);
    // Plain reals go straight to the caller's array: the copy behind the
    // label and the unpacking copy become one.
    const bool plain = shape.density == 1 && !text && data_words > 0 &&
                       static_cast<std::uint64_t>(data_words) <= g.size();
    std::span<std::int64_t> data;
    RecordStatus data_status;
    if (plain) {
      const std::span<double> values = g.first(static_cast<std::size_t>(data_words));
      data_status = frame(std::as_writable_bytes(values));
      if (data_status == RecordStatus::ok) packing::clear_negative_zeros(values);
    } else {
      // A negative length (negative dimensions) reads no words but still
      // consumes the data record.
      const auto stored = static_cast<std::size_t>(std::max<std::int64_t>(data_words, 0));
      data = ibuf.subspan(kLabelWords, stored);
      data_status = frame(std::as_writable_bytes(data));
    }
    if (data_status != RecordStatus::ok) {
      // A data record missing, cut or shorter than its label requires.
      found.status = data_status == RecordStatus::read_failed ? data_status : RecordStatus::damaged;
      found.error = reader.error();
      return found;
    }
    found.direct = plain;
    if (text) flip_text_words(data);
    found.status = RecordStatus::ok;
    found.read = true;
    return found;
  }
}

void recget(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
            std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok,
            std::span<double> g, bool& direct) {
  direct = false;
  ok = false;
  require_label_words(ibuf, "RECGET");
  const std::int64_t nf = unit_of(nfl);
  if (nfl < 0) runtime::rewind_unit(nf);
  runtime::DescriptorReader& reader = runtime::binary_reader(nf);
  const Search found = search_field(reader, runtime::record_count(nf),
                                    Request{kind, nstep, name, level}, ibuf, maxpk, g);
  ok = settle_search(nf, found, ibuf);
  direct = found.direct;
}

bool settle_search(std::int64_t nf, const Search& found, std::span<const std::int64_t> ibuf) {
  if (found.status == RecordStatus::read_failed) {
    runtime::stream_failure(nf, std::string("read error: ") + std::strerror(found.error));
  }
  if (found.bad_label) reject_label(ibuf.first(kLabelWords), label_fault(ibuf.first(kLabelWords)));
  if (found.data_words > found.room) {
    runtime::write_line(6, too_small_line(ibuf, " BUFFER IS TOO SMALL", found.room));
    runtime::xit("RECGET", -1, record_too_long_reason(found.data_words, found.room));
  }
  remember(nf, found.status, found.field);
  return found.read;
}

ReadReport last_read(std::int64_t nf) {
  const std::int64_t unit = unit_of(nf);
  if (unit < 0 || unit > runtime::kMaxUnit) return {RecordStatus::ok, 0};
  return reports[static_cast<std::size_t>(unit)];
}

void stop_if_damaged(std::int64_t nf, std::string_view routine) {
  const ReadReport report = last_read(nf);
  if (report.status != RecordStatus::damaged) return;
  const std::string file(runtime::unit_file_name(unit_of(nf)));
  const std::string field = std::to_string(report.field);
  runtime::write_line(
      6, "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE " + file + " AT RECORD " + field);
  runtime::xit(routine, -4, damaged_reason(file, report.field));
}

}  // namespace topbin::fieldio
