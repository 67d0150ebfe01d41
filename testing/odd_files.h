// The corpus of odd field files that every reader of the suite is replayed
// on: clean files, legal oddities and damage of every kind, each with the
// verdict written out by hand (the field where reading stops and why).
// Every file is built byte by byte here, independently of the library's
// framer and writer, so that a reader that frames wrongly disagrees.
//
// A reader walks the file from its start, field after field, until it
// stops; `field` is the number (counted from 1) of the field where it
// stops, so field - 1 fields were read whole before it.  A file read to its
// end stops with "end" at the field after its last.
//
// A reader that passes over fields without sizing their labels, or sizes
// them but fits them to no room, reads some of the fields that others
// refuse and ends elsewhere (see passed_over_field).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace topbin::testing {

// Why a reader stops, spelled as the corpus table spells it.
enum class Stop {
  end,             // a clean end: the file ends right after a whole field
  damaged,         // the records of the field do not frame
  too_large,       // a field that frames exactly and holds more than the room
  bad_density,     // a label whose density lies outside -32..32
  bad_dimensions,  // a label whose dimensions cannot be multiplied
};

// What the first bytes of a damaged file look like, which the damage
// reason at field 1 goes on to say.
enum class Look { none, gzip, big_endian };

struct OddFile {
  std::string name;   // the file's name in the corpus directory, "*.fld"
  std::string bytes;  // its content
  std::int64_t field = 0;
  Stop stop = Stop::end;
  Look look = Look::none;
  // Damage that only a reader that sizes the label sees: a data record,
  // whole between equal markers, shorter than the label requires.
  bool short_data = false;
  // Where a reader that takes every record whole and sizes no label ends,
  // for a file that stops with such damage or a refused label; 0 stands for
  // field + 1 (the refused field is the file's last).
  std::int64_t unsized_end = 0;
  // The first whole field whose values are not as many as the first
  // field's (0: none before `field`), which a run of topbin refuses.
  std::int64_t other_grid = 0;
  // The fields hold 4096 values or more each and the same number: the two
  // threads read them in pieces, and a split reader must decline every
  // field from `field` on.
  bool splits = false;
};

// Every file of the corpus, in a fixed order, with its verdict.
const std::vector<OddFile>& odd_files();

// Where a reader that passes over every field without sizing its label
// (`sizes` false), or sizes labels but fits no room (`sizes` true), stops
// in `f`, and why: clean ends and damage to the framing as the corpus says;
// a field such a reader does not refuse is passed over as a whole and the
// reader ends at unsized_end.
std::int64_t passed_over_field(const OddFile& f, bool sizes);
Stop passed_over_stop(const OddFile& f, bool sizes);

// "end", "damaged", "too_large", "bad_density", "bad_dimensions".
std::string_view stop_name(Stop stop);
// "none", "gzip", "big_endian".
std::string_view look_name(Look look);

// The reason every reader gives for damage at `field` of the file it names
// `name`, with the hint for what the file looks like.
std::string damage_reason(std::string_view name, std::int64_t field, Look look);

// Writes every file of the corpus into the existing directory `dir`, and
// the table "verdicts.tsv" of one line per file:
//   name <TAB> field <TAB> stop <TAB> look <TAB> splits (0 or 1)
// False with the system's reason in `error` when a file cannot be written.
bool write_odd_files(const std::string& dir, std::string& error);

}  // namespace topbin::testing
