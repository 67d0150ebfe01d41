// The field file inspector: prints, for every field of the files named on
// the command line, its label line and either the statistics of its values
// or the text of a "LABL" or "CHAR" record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/run_array.h"

namespace topbin::fldinfo {

// Usage and version texts of the fldinfo command.
std::string_view usage_text();
std::string_view version_text();

// An inspection of the files of one run.  It keeps the values of the field
// just read and the label-and-data buffer from file to file, sized as the
// main program sizes its own from the first field of a file (so every field
// the main program can read, the inspector can show), and grown only for a
// file whose first field is larger than any before.
class Inspector {
 public:
  // Prints the fields of the field file `path` on unit 6, reading it through
  // unit 1.  For each field: the label line (as the main program prints it);
  // then the statistics line of its values, or, for "LABL" and "CHAR", the text
  // of its data record.  When `name_it`, a line "==> path <==" precedes the
  // first field (an empty file prints nothing).
  //
  // A path that does not exist stops the run with the open-failure diagnostic
  // (exit status 2); no file is created.  A damaged file prints a line naming
  // the file and the field where the damage starts on unit 6 and on standard
  // error and ends the run with xit("FLDINFO", -4).  A field with more than
  // 65341 values ends the run as the reader says (GETFLD2 -1, RECGET -1).
  void inspect_file(std::string_view path, bool name_it);

 private:
  void size_arrays(const std::string& name);
  void print_field() const;

  runtime::RunArray<double> values_array_;
  runtime::RunArray<std::int64_t> ibuf_array_;
  std::int64_t capacity_ = 0;
};

// The main routine: runtime::start must have run.  Inspects every argument in
// turn and ends the run with status 0, or with status 2 and the usage on
// standard error when no file is named.  Never returns.
[[noreturn]] void fldinfo();

}  // namespace topbin::fldinfo
