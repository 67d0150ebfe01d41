/*
 * Holds the help text and the version line of the command and hands each out as a view. Both views
 * refer to string literals, so they stay valid for the whole run and nothing has to be freed.
 */
#include "driver/usage.h"

namespace topbin::driver {

std::string_view usage_text() {
  // The text starts right after the opening parenthesis, so the output has no blank first line.
  // Quotes need no escape in a raw literal, but a closing parenthesis directly followed by a
  // double quote would end the text early.
  return R"(Usage: topbin infile outfile [cardfile [listfile]]
       topbin -h | --help | --version

Cuts the field file INFILE into consecutive chunks of records and writes to
OUTFILE one field per chunk holding the point-wise maximum over the chunk's
records. A value within 1.E32 of 1.E38 is missing: it takes no part, and a
point missing in every record of a chunk is 1.E38 in the output.

Arguments are positional; "_" leaves a position unbound. An argument that
begins with "-" is an option; "--" ends the options, and "./-name" names a
file that begins with "-". At any position
"input=FILE" names the card file and "output=FILE" the listing file. The
listing goes to standard output unless a listing file is named; a listing
file is appended to.

Cards: when no card file is named, the cards are the job's deck file
"Input_Cards" up to its first separator card ("*EOR" or "+W 00" in column 1);
they are copied to "Ftn_Unit_5" and the rest of the deck is left in
"Input_Cards" for the next program. Each card holds seven chunk lengths in
columns 11-20, 21-30, ..., 71-80; blanks are ignored and a blank field is 0.
The first zero ends the lengths in use; they are used in a cycle. A negative
first length writes complete chunks only. A length below 2 makes one-record
chunks. At most 100 cards are read.

Exit status:
    0  normal end
  134  the run was refused or stopped; the last line of the listing names
       the routine and the reason number
    2  a file could not be opened, read or written, the command line names
       no input or no output field file, or an input or a card file that
       does not exist, or an unknown option
    3  a card field is not a number
  130  stopped by SIGINT (as a shell reports it): the listing so far is
       written and the output keeps its whole fields
  143  stopped by SIGTERM, in the same way
  129  stopped by SIGHUP, in the same way
  136  a floating-point trap (a NaN, an overflow or a division by zero)
   70  internal error
)";
}

// TOPBIN_VERSION must expand to a string literal, since it is joined to its neighbours at compile
// time: "1.2" would give "topbin 1.2" and a newline.
std::string_view version_text() { return "topbin " TOPBIN_VERSION "\n"; }

}  // namespace topbin::driver
