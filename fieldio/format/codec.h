// The one decode of a field's values: any range of any field (the whole
// field for the readers, a piece for the split reader, a block for the
// Python package), from the words of its data record, into the caller's
// array.  Every reader fetches the words plan_fetch names, by whatever
// road it has, and hands them to decode; nothing else turns data words
// into values.
//
// Density 0 and text words at density 1 are the words as they are; other
// density-1 words are binary64 values, negative zeros read as 0; density 2
// and more are range-packed codes between the two header words' bounds
// (and for a whole "SPEC" field its first value in a third header word).
#pragma once

#include <cstdint>
#include <span>

#include "fieldio/format/label.h"
#include "fieldio/format/point_split.h"
#include "runtime/status.h"

namespace topbin::fieldio {

// The words of a data record that decoding values `range` of its field
// needs, counted from the record's first word.
struct RangeFetch {
  std::int64_t header_words =
      0;                        // words at the record's start: the header of a range-packed record
  std::int64_t first_word = 0;  // where the range's words start
  std::int64_t words = 0;       // how many words hold the range
  // Plain reals (density 1, not text): the range's words are its values,
  // and a reader fetches them straight into the caller's array.
  bool direct = false;
};

// What decoding values `range` of the field of `label` (8 words, memory
// form) needs.  The whole field is range {0, values}; a part may be any
// range of a field of density 0 or 1, and a range of a numeric field (not
// "SPEC", "FOUR", "LABL" or "CHAR") of density 2 or more that starts on a
// packed word.  Code::misfit for a range outside the field or a part that
// cannot be decoded alone; bad_density and bad_dimensions for a label that
// cannot be sized.
runtime::Result<RangeFetch> plan_fetch(std::span<const std::int64_t> label, PointRange range);

// The words a reader fetched as plan_fetch named them, text words in memory
// form.
struct FetchedWords {
  std::span<std::int64_t> header;  // the record's first header_words words
  std::span<std::int64_t> words;   // the range's words; not read when direct
  // The range's words were fetched straight into the caller's array.
  bool direct = false;
};

// Decodes values `range` of the field of `label` from `fetched` into
// out[0 .. range.count), or, for the whole field, into out[0 .. the words
// the field fills) ("SPEC" range packed with no value still fills its first
// word).  Header words and density-1 words holding a negative zero are
// rewritten as 0 where they lie (in out when direct).  On a whole
// range-packed "SPEC" field the imaginary parts of the first c complex
// values are set to 0.0 (c = extra / 1000, or extra / 10000 when extra >
// 99999); on a whole range-packed "FOUR" field the imaginary part of the
// first value of every row.  A range-packed record shorter than its header
// words (negative dimensions) holds no value and nothing is decoded.
// Outcomes as plan_fetch's, and Code::misfit, with nothing changed, when
// the fetched words or out are shorter than the range needs.  Nothing is
// read or written outside the spans.
runtime::Status decode(std::span<const std::int64_t> label, PointRange range,
                       const FetchedWords& fetched, std::span<double> out);

// decode over a data record held in memory: `data` holds its words from its
// first word on (for a part of a range-packed field only the header words
// and the words of the part need be there).
runtime::Status decode(std::span<const std::int64_t> label, std::span<std::int64_t> data,
                       PointRange range, std::span<double> out);

// The whole field of a record buffer: the label in ibuf[0..7] and the data
// record behind it, decoded into out.  Code::misfit, with nothing changed,
// when the record would be read past ibuf or the field would not fit in
// out.
runtime::Status decode_record(std::span<std::int64_t> ibuf, std::span<double> out);

}  // namespace topbin::fieldio
