/*
 * Builds the listing's text as strings and leaves the printing to the caller. field_lines serves a
 * field that was read whole, stop_lines a read that failed; they share no state, and each works
 * from the label and the other arguments it is given.
 */
#include "fldinfo/summary_lines.h"

#include "fieldio/format/label.h"
#include "fieldio/format/layout.h"
#include "fieldio/format/reasons.h"
#include "fieldio/suite/label_fields.h"
#include "fldinfo/field_summary.h"
#include "runtime/xit.h"

namespace topbin::fldinfo {

using runtime::Code;

std::string field_lines(std::span<const std::int64_t> label, std::span<const double> values,
                        std::span<const std::int64_t> text) {
  std::string out;
  // Returns before field_stats is called, so text words are never treated as numbers.
  if (fieldio::is_text_kind(label[fieldio::kKind])) {
    append_text_lines(out, text);
    return out;
  }
  out += stats_line(field_stats(values));
  out += '\n';
  return out;
}

std::string stop_lines(const runtime::Status& stop, std::span<const std::int64_t> label,
                       std::string_view file) {
  std::string lines;
  const auto add = [&lines](const std::string& line) {
    lines += line;
    lines += '\n';
  };
  switch (stop.code()) {
    case Code::damaged:
      add(fieldio::damaged_stop_line(file, stop.number()));
      add(runtime::termination_line("FLDINFO", -4));
      break;
    case Code::bad_density:
    case Code::bad_dimensions: {
      std::string line = " ";
      fieldio::append_label_fields(line, label);
      add(line);
      add(runtime::termination_line("LBLCHK", stop.is(Code::bad_density) ? -1 : -2));
      break;
    }
    case Code::too_large: {
      const runtime::Result<fieldio::RecordShape> shape = fieldio::record_shape(label);
      // Two limits share this code. Packing can fit more than kMaxValues values into fewer words,
      // so a record with at most kMaxValues data words overran the value array; one word more, or
      // a label that gives no shape, selects the record buffer.
      if (shape.ok() && shape->record_words - fieldio::kLabelWords <= fieldio::kMaxValues) {
        add(fieldio::too_small_line(label, " ARRAY IS TOO SMALL", fieldio::kMaxValues));
        add(runtime::termination_line("GETFLD2", -1));
      } else {
        add(fieldio::too_small_line(label, " BUFFER IS TOO SMALL", fieldio::kMaxValues));
        add(runtime::termination_line("RECGET", -1));
      }
      break;
    }
    default:
      break;
  }
  return lines;
}

}  // namespace topbin::fldinfo
