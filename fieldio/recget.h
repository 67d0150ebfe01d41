// Searching a field file for a field and reading it.
//
// A field is a label record of 8 words followed by a data record whose length
// follows from the label.  Streams are numbered units of the stream layer,
// bound by the caller beforehand.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fieldio/record_framing.h"

namespace topbin::runtime {
class DescriptorReader;
}

namespace topbin::fieldio {

// Reads the next record of stream `nf` into ibuf[0 .. length-1].  A longer
// record has its surplus skipped; a length of 0 or less consumes a record and
// stores nothing.  ok: true on success.  At the end of the file ok is false
// and length becomes 0; on any other failure (record shorter than `length`
// words, damaged framing) ok is false and length is unchanged.  Nothing is
// printed.  A length beyond ibuf.size() is a programming error and stops the
// run with the internal-error status.
void rdbuf(std::int64_t nf, std::span<std::int64_t> ibuf, std::int64_t& length, bool& ok);

// Skips the next record of stream `nf` whatever its length; ok as for rdbuf,
// length becomes 0 at the end of the file.
void rdskip(std::int64_t nf, std::int64_t& length, bool& ok);

// Searches stream |nfl| (rewound first when nfl < 0) from its position for the
// first label that matches the request, and reads that field: the label in
// memory form into ibuf[0..7] (level folded to negative when stored above
// 2^31 - 1) and its D data words into ibuf[8 .. 7+D], text words of "LABL"
// and "CHAR" records in memory form.
//
// Request words: kind, nstep, level match anything when -1, else equal words;
// name matches anything when -1 or "  -1", and when 0 or "NEXT" the label is
// taken at once whatever its step and level.
//
// ok is false when no field could be read (end of file or damage; last_read
// tells which).  A chosen label whose density is out of range ends the run in
// lblchk.  A data record longer than the room, min(maxpk, ibuf.size() - 8),
// prints the label and the room on unit 6 and ends the run with
// xit("RECGET", -1).  ibuf must hold at least 8 words.
void recget(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
            std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok);

// As recget, but a chosen field of plain reals (density 1, not "LABL" or
// "CHAR") whose nwds values fit in g is read straight into g[0 .. nwds-1],
// negative zeros as 0.0, and ibuf[8 ..] is left as it was; direct tells
// whether that happened.  Any other field is read as recget reads it.
void recget(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
            std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk, bool& ok,
            std::span<double> g, bool& direct);

// What the last recget (or getfld2) on a stream met.
struct ReadReport {
  // ok: a field was read; end_of_file: the file ended exactly where a label
  // would start; damaged: anything else (see recget.cc).
  RecordStatus status;
  // The field concerned, counted from 1 since the stream was opened or
  // rewound: the field read, the field where damage starts, or the field
  // that would have followed the end.
  std::int64_t field;
};

// --- The search without stops ---------------------------------------------

// A selector that matches every kind, step, name or level.
inline constexpr std::int64_t kAny = -1;

// What recget looks for; see recget for the rules.
struct Request {
  std::int64_t kind = kAny;
  std::int64_t nstep = kAny;
  std::int64_t name = kAny;
  std::int64_t level = kAny;
};

// What search_field met.
struct Search {
  // end_of_file, damaged and read_failed: no field; ok: see below.
  RecordStatus status = RecordStatus::ok;
  std::int64_t field = 0;       // the field concerned, counted from 1
  bool read = false;            // the field was read as recget describes
  bool direct = false;          // ... its values straight into g
  bool bad_label = false;       // the chosen label cannot be sized (nothing read past it)
  std::int64_t data_words = 0;  // a chosen data record longer than the room:
  std::int64_t room = 0;        // data_words > room, nothing read past the label
  int error = 0;                // read_failed: the errno value
};

// recget's search and read on a descriptor, without printing or stopping.
// `records` counts the records consumed (label and data records alike) and
// numbers the fields.  On read_failed the reader's error() says why.
Search search_field(runtime::DescriptorReader& reader, std::int64_t& records,
                    const Request& request, std::span<std::int64_t> ibuf, std::int64_t maxpk,
                    std::span<double> g);

// What recget does with a search's result on unit nf, read into ibuf: stops
// the run on a read failure, a label that cannot be sized, or a data record
// longer than the room, printing what recget prints; otherwise keeps the
// report for last_read.  Returns whether a field was read.
bool settle_search(std::int64_t nf, const Search& found, std::span<const std::int64_t> ibuf);

// The report of the last recget on stream |nf|; {ok, 0} before any.
ReadReport last_read(std::int64_t nf);

// Called after a read that found no field on stream |nf|.  Returns on a clean
// end of the file.  On damage it prints a line naming the file and the field
// on the printed output and on standard error, and ends the run with
// xit(routine, -4).
void stop_if_damaged(std::int64_t nf, std::string_view routine);

}  // namespace topbin::fieldio
