// The same odd field files given to topbin and fldinfo, each as a regular
// file and through a pipe: every reader gives one verdict.  A field whose
// records do not frame (cut by the end of the file, shorter than its label
// needs, closed by another marker) is damage naming the file and the field,
// whatever size its label claims; only a field that frames exactly and is
// larger than the arrays is refused for its size.  The Python package meets
// the same files in python/tests/test_odd_files.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

enum class Verdict { read, damaged, too_large };

struct OddFile {
  const char* what;
  std::string bytes;
  Verdict verdict;
  std::int64_t field = 0;  // where a damaged file fails
};

std::string plain_field(std::int64_t step, std::int64_t dim1, std::int64_t dim2) {
  return field1(grid(step, dim1, dim2, 1),
                std::vector<double>(static_cast<std::size_t>(dim1 * dim2), 1.5));
}

std::vector<OddFile> odd_files() {
  const std::string large = plain_field(1, 400, 250) + plain_field(2, 400, 250);
  const std::string square = plain_field(1, 300, 300);
  // The label record of 9 words: the 8 of a label and one more, passed over.
  const std::string nine = marker(72) + label_record(grid(1, 300, 300, 1)).substr(4, 64) + word(0) +
                           marker(72) + square.substr(72);
  std::string wrong_trailer = square;
  wrong_trailer.replace(wrong_trailer.size() - 4, 4, marker(8));
  return {
      {"a cut large first field", large.substr(0, 400000), Verdict::damaged, 1},
      {"a 9-word label before a large field", nine + plain_field(2, 300, 300), Verdict::read},
      {"a wrong trailing marker after a large field", wrong_trailer, Verdict::damaged, 1},
      {"a huge claim over a tiny record",
       label_record(grid(1, 16384, 8192, 32)) + data_record({1, 2, 3}), Verdict::damaged, 1},
      {"a cut large second field", square + plain_field(2, 300, 300).substr(0, 5000),
       Verdict::damaged, 2},
      {"an exact field larger than the first", square + plain_field(2, 301, 300),
       Verdict::too_large, 2},
  };
}

std::string damage(const std::string& program, const std::string& routine, const std::string& name,
                   std::int64_t field) {
  return program + ": " + routine + " -4: damaged or truncated field file " + name + ": record " +
         std::to_string(field) + " is incomplete or malformed\n";
}

const std::string kTooLarge =
    "RECGET -1: a data record of 90300 words is longer than the 90000-word record buffer\n";

// Runs `program args...` on in.fld, named as a file or read from a pipe as
// /dev/stdin.
RunResult run_on(const TempDir& dir, const std::string& exe, const std::string& program, bool piped,
                 const std::vector<std::string>& rest) {
  if (!piped) {
    std::vector<std::string> args = {"in.fld"};
    args.insert(args.end(), rest.begin(), rest.end());
    return dir.run(exe, program, args);
  }
  std::string line = "cat in.fld | exec '" + exe + "' /dev/stdin";
  for (const std::string& a : rest) line += " " + a;
  return dir.run("/bin/sh", "sh", {"-c", line});
}

TEST(OddFiles, TopbinAndFldinfoGiveOneVerdictFromAFileAndAPipe) {
  for (const OddFile& f : odd_files()) {
    for (bool piped : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (piped ? ", piped" : ", a file"));
      const std::string name = piped ? "/dev/stdin" : "in.fld";
      TempDir dir;
      dir.write("in.fld", f.bytes);
      dir.write("cards", card({"2"}));
      const RunResult topbin = run_on(dir, topbin_exe(), "topbin", piped, {"out.fld", "cards"});
      const RunResult fldinfo = run_on(dir, fldinfo_exe(), "fldinfo", piped, {});
      switch (f.verdict) {
        case Verdict::read:
          EXPECT_EQ(topbin.status, 0) << topbin.err;
          EXPECT_EQ(topbin.err, "");
          EXPECT_EQ(fldinfo.status, 0) << fldinfo.err;
          EXPECT_EQ(fldinfo.err, "");
          break;
        case Verdict::damaged:
          EXPECT_EQ(topbin.status, 134);
          EXPECT_EQ(topbin.err, damage("topbin", "TOPBIN", name, f.field));
          EXPECT_EQ(fldinfo.status, 134);
          EXPECT_EQ(fldinfo.err, damage("fldinfo", "FLDINFO", name, f.field));
          break;
        case Verdict::too_large:
          EXPECT_EQ(topbin.status, 134);
          EXPECT_EQ(topbin.err, "topbin: " + kTooLarge);
          EXPECT_EQ(fldinfo.status, 134);
          EXPECT_EQ(fldinfo.err, "fldinfo: " + kTooLarge);
          break;
      }
    }
  }
}

// A compressed file read as it is, from a file or through a pipe, says what
// it looks like.
TEST(OddFiles, AGzipFileSaysSoFromAFileAndAPipe) {
  const std::string gzip =
      std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "compressed bytes";
  for (bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "piped" : "a file");
    const std::string name = piped ? "/dev/stdin" : "in.fld";
    TempDir dir;
    dir.write("in.fld", gzip);
    dir.write("cards", card({"2"}));
    const std::string hint =
        "; the file seems to be compressed with gzip: decompress it, or read it through a pipe\n";
    std::string want = damage("topbin", "TOPBIN", name, 1);
    want.pop_back();
    RunResult r = run_on(dir, topbin_exe(), "topbin", piped, {"out.fld", "cards"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, want + hint);
    want = damage("fldinfo", "FLDINFO", name, 1);
    want.pop_back();
    r = run_on(dir, fldinfo_exe(), "fldinfo", piped, {});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, want + hint);
  }
}

}  // namespace
}  // namespace topbin::e2e
