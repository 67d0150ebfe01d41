#include "fieldio/recget.h"

#include <algorithm>
#include <array>
#include <string>

#include "fieldio/field_limits.h"
#include "fieldio/label.h"
#include "fieldio/label_fields.h"
#include "fieldio/lblchk.h"
#include "runtime/machtyp.h"
#include "fieldio/nc4to8.h"
#include "packing/ieee.h"
#include "fieldio/record_format.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "fieldio/record_framing.h"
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

RecordStatus read_words(std::int64_t nf, std::span<std::int64_t> ibuf, std::int64_t& length,
                        bool& ok) {
  ok = false;
  const std::int64_t wanted = std::max<std::int64_t>(length, 0);
  if (static_cast<std::uint64_t>(wanted) > ibuf.size()) {
    runtime::stop_with_message("RDBUF CALLED WITH A LENGTH BEYOND ITS BUFFER");
  }
  const RecordStatus status =
      read_record(nf, ibuf.first(static_cast<std::size_t>(wanted)));
  if (status == RecordStatus::ok) ok = true;
  if (status == RecordStatus::end_of_file) length = 0;
  return status;
}

RecordStatus skip_words(std::int64_t nf, std::int64_t& length, bool& ok) {
  ok = false;
  const RecordStatus status = skip_record(nf);
  if (status == RecordStatus::ok) ok = true;
  if (status == RecordStatus::end_of_file) length = 0;
  return status;
}


bool label_matches(std::span<const std::int64_t> label, std::int64_t kind, std::int64_t nstep,
                   std::int64_t name, std::int64_t level) {
  if (kind != -1 && kind != label[0]) return false;
  if (name == 0 || name == nc4to8("NEXT")) return true;
  if (name != -1 && name != nc4to8("  -1") && name != label[2]) return false;
  if (nstep != -1 && nstep != label[1]) return false;
  return level == -1 || level == label[3];
}

}  // namespace

void rdbuf(std::int64_t nf, std::span<std::int64_t> ibuf, std::int64_t& length, bool& ok) {
  read_words(nf, ibuf, length, ok);
}

void rdskip(std::int64_t nf, std::int64_t& length, bool& ok) { skip_words(nf, length, ok); }

void recget(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
            std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok) {
  bool direct = false;
  recget(nfl, kind, nstep, name, level, ibuf, maxpk, ok, {}, direct);
}

void recget(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
            std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok,
            std::span<double> g, bool& direct) {
  direct = false;
  require_label_words(ibuf, "RECGET");
  const std::int64_t nf = unit_of(nfl);
  if (nfl < 0) runtime::rewind_unit(nf);
  // The room behind the label never exceeds what the buffer really holds.
  const std::int64_t room =
      std::min<std::int64_t>(maxpk, static_cast<std::int64_t>(ibuf.size()) - kLabelWords);
  std::span<std::int64_t> label = ibuf.first(kLabelWords);

  for (;;) {
    // Records alternate label, data: before a label 2(k-1) records are done,
    // before its data record 2(k-1)+1, so both give field k.
    const std::int64_t field = runtime::records_done(nf) / 2 + 1;
    std::int64_t length = kLabelWords;
    const RecordStatus label_status = read_words(nf, label, length, ok);
    if (!ok) {
      // Only the end of the file where a label would start is a clean end;
      // a cut, a short label record or unequal markers are damage.
      remember(nf,
               label_status == RecordStatus::end_of_file ? RecordStatus::end_of_file
                                                         : RecordStatus::damaged,
               field);
      return;
    }
    if (runtime::lendian()) {
      runtime::reverse(label[0], 8);
      runtime::reverse(label[2], 8);
    }
    if (label[3] > kLargestLevel) label[3] -= kTwoTo32;

    if (!label_matches(label, kind, nstep, name, level)) {
      skip_words(nf, length, ok);
      if (!ok) {
        // A label must be followed by its data record: even the end of the
        // file here is damage.
        remember(nf, RecordStatus::damaged, field);
        return;
      }
      continue;
    }

    std::int64_t len = 0, nwds = 0, npack = 0;
    lblchk(len, nwds, npack, label);
    std::int64_t data_words = len - kLabelWords;
    if (data_words > room) {
      runtime::write_line(6, too_small_line(label, " BUFFER IS TOO SMALL", room));
      runtime::xit("RECGET", -1,
                   "a data record of " + std::to_string(data_words) + " words is longer than the " +
                       std::to_string(room) + "-word record buffer");
    }
    const bool text = is_text_kind(label[0]);
    // Plain reals go straight to the caller's array: the copy behind the
    // label and the unpacking copy become one.
    const bool plain =
        npack == 1 && !text && data_words > 0 && static_cast<std::uint64_t>(data_words) <= g.size();
    std::span<std::int64_t> data;
    if (plain) {
      const std::span<double> values = g.first(static_cast<std::size_t>(data_words));
      ok = read_record(nf, values) == RecordStatus::ok;
      if (ok) packing::clear_negative_zeros(values);
    } else {
      // A negative length (negative dimensions) reads no words but still
      // consumes the data record.
      const auto stored = static_cast<std::size_t>(std::max<std::int64_t>(data_words, 0));
      data = ibuf.subspan(kLabelWords, stored);
      read_words(nf, data, data_words, ok);
    }
    if (!ok) {
      // A data record missing, cut or shorter than its label requires.
      remember(nf, RecordStatus::damaged, field);
      return;
    }
    direct = plain;
    if (runtime::lendian() && text) {
      for (std::int64_t& word : data) runtime::reverse(word, 8);
    }
    remember(nf, RecordStatus::ok, field);
    return;
  }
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
  runtime::xit(routine, -4,
               "damaged or truncated field file " + file + ": record " + field +
                   " is incomplete or malformed");
}

}  // namespace topbin::fieldio
