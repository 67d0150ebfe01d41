// The corpus of odd field files (testing/odd_files.h) given to topbin and
// fldinfo, each file named on the command line and read through a pipe as
// /dev/stdin: every run ends as the corpus says.  A clean end is exit
// status 0 with nothing on standard error; damage is status 134 and the one
// line that names the routine, the file and the field (with what the file
// looks like at field 1); a refused label stops in the label check, and a
// field too large for the arrays in the routine that met it.  topbin adds
// two refusals of its own: a file with no field, and a field of another
// grid than the first.  The readers of the library meet the same files in
// fieldio/io/odd_files_test.cc, the Python package in
// python/tests/test_odd_files.py.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testing/odd_files.h"
#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

// Runs `program args...` on the file `name` of `dir`, named as a file or
// read from a pipe as /dev/stdin.
RunResult run_on(const TempDir& dir, const std::string& exe, const std::string& program,
                 const std::string& name, bool piped, const std::vector<std::string>& rest) {
  if (!piped) {
    std::vector<std::string> args = {name};
    args.insert(args.end(), rest.begin(), rest.end());
    return dir.run(exe, program, args);
  }
  std::string line = "cat '" + name + "' | exec '" + exe + "' /dev/stdin";
  for (const std::string& a : rest) line += " " + a;
  return dir.run("/bin/sh", "sh", {"-c", line});
}

// Whether `text` is `pattern` with each '#' standing for one or more
// digits (the sizes a message names).
bool matches_numbers(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  for (const char c : pattern) {
    if (c == '#') {
      const std::size_t start = t;
      while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
      if (t == start) return false;
    } else {
      if (t >= text.size() || text[t] != c) return false;
      ++t;
    }
  }
  return t == text.size();
}

// The one line of a stop by the reader on a field too large for the arrays:
// the record buffer or the value array, by recget or getfld2.
bool too_large_line(const std::string& err, const std::string& program) {
  for (const char* routine : {"RECGET", "GETFLD2"}) {
    for (const char* why : {"a data record of # words is longer than the #-word record buffer",
                            "a field holds # values, more than the # the array holds"}) {
      if (matches_numbers(err, program + ": " + routine + " -1: " + why + "\n")) return true;
    }
  }
  return false;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines a run of `program` whose stopping routine is `routine` ends
// with, on standard error and at the end of the listing, for a file the
// corpus says stops as `f` does.
void expect_verdict(const OddFile& f, const RunResult& r, const std::string& program,
                    const std::string& routine, const std::string& name) {
  switch (f.stop) {
    case Stop::end:
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      break;
    case Stop::damaged:
      EXPECT_EQ(r.status, 134);
      EXPECT_EQ(r.err,
                program + ": " + routine + " -4: " + damage_reason(name, f.field, f.look) + "\n");
      EXPECT_TRUE(ends_with(r.out, "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE " + name +
                                       " AT RECORD " + std::to_string(f.field) + "\n" +
                                       termination_line(routine, -4) + "\n"))
          << r.out;
      break;
    case Stop::too_large:
      EXPECT_EQ(r.status, 134);
      EXPECT_TRUE(too_large_line(r.err, program)) << r.err;
      EXPECT_TRUE(ends_with(r.out, termination_line("RECGET", -1) + "\n") ||
                  ends_with(r.out, termination_line("GETFLD2", -1) + "\n"))
          << r.out;
      break;
    case Stop::bad_density:
    case Stop::bad_dimensions:
      EXPECT_EQ(r.status, 134);
      EXPECT_TRUE(ends_with(
          r.out, termination_line("LBLCHK", f.stop == Stop::bad_density ? -1 : -2) + "\n"))
          << r.out << r.err;
      break;
  }
}

class OddFilesE2e : public ::testing::TestWithParam<bool> {};

TEST_P(OddFilesE2e, TopbinAndFldinfoEndAsTheCorpusSays) {
  const bool piped = GetParam();
  TempDir dir;
  std::string error;
  ASSERT_TRUE(write_odd_files(dir.path(), error)) << error;
  // Chunks of one record: every field is written as it is, whatever its
  // size or kind.
  dir.write("cards", card({"1"}));
  for (const OddFile& f : odd_files()) {
    SCOPED_TRACE(f.name);
    const std::string name = piped ? "/dev/stdin" : f.name;
    const RunResult topbin =
        run_on(dir, topbin_exe(), "topbin", f.name, piped, {"out.fld", "cards"});
    if (f.stop == Stop::end && f.field == 1) {
      // A run needs a field to take its grid from.
      EXPECT_EQ(topbin.status, 134);
      EXPECT_EQ(topbin.err,
                "topbin: TOPBIN -1: the input field file " + name + " holds no field\n");
    } else if (f.other_grid == 0) {
      expect_verdict(f, topbin, "topbin", "TOPBIN", name);
    } else {
      // A run takes one grid: it stops at the first field of another.
      EXPECT_EQ(topbin.status, 134);
      EXPECT_TRUE(matches_numbers(topbin.err, "topbin: TOPBIN -5: field " +
                                                  std::to_string(f.other_grid) + " of " + name +
                                                  " holds # values where the first field holds "
                                                  "#; a run takes one grid\n"))
          << topbin.err;
    }
    const RunResult fldinfo = run_on(dir, fldinfo_exe(), "fldinfo", f.name, piped, {});
    expect_verdict(f, fldinfo, "fldinfo", "FLDINFO", name);
  }
}

INSTANTIATE_TEST_SUITE_P(FromAFileAndAPipe, OddFilesE2e, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Piped" : "Named");
                         });

}  // namespace
}  // namespace topbin::e2e
