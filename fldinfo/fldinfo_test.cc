// End-to-end runs of the built fldinfo on field files built byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/file_image.h"
#include "testing/listing_lines.h"
#include "testing/temp_dir.h"

namespace topbin::fldinfo {
namespace {

using namespace topbin::testing;

std::string fldinfo_exe() { return FLDINFO_EXE; }

// Tests give the same bare names to dir.write and to args, and the expected messages repeat them,
// so the expected text does not depend on where the temporary directory lies.
RunResult fldinfo(const TempDir& dir, const std::vector<std::string>& args) {
  return dir.run(fldinfo_exe(), "fldinfo", args);
}

// A text record's data as it lies on disk: every 8 characters reversed.
std::string text_record(std::string text) {
  // Pads short text with blanks and would cut text longer than 80. As 80 is a multiple of 8, each
  // substr below yields a full word.
  text.resize(80, ' ');
  std::string data;
  for (std::size_t at = 0; at < text.size(); at += 8) {
    std::string word = text.substr(at, 8);
    // The first word of the fixture text, "RUN 42 F", lies on disk as "F 24 NUR".
    std::reverse(word.begin(), word.end());
    data += word;
  }
  return marker(80) + data + marker(80);
}

// A "LABL" record, a 3 x 2 grid with two missing values, and a grid with
// nothing but missing values.
std::string fixture() {
  // The dimensions 10 x 1 must agree with the 80 bytes that text_record writes, ten words of 8
  // characters.
  Label info{"LABL", 0, "INFO", 0, 10, 1, 0, 1};
  Label grid{"GRID", 12, "TEMP", 500, 3, 2, 0, 1};
  Label gone{"GRID", 13, "TEMP", -1, 2, 1, 0, 1};
  return label_record(info) + text_record("RUN 42 FIXTURE") +
         field1(grid, {1.5, -2.0, 1.0E38, 4.0, 0.25, 9.999995E37}) + field1(gone, {1.0E38, 1.0E38});
}

// The first grid's mean is (1.5 - 2.0 + 4.0 + 0.25) / 4 = 0.9375. Its value 9.999995E37 lies only
// 5E31 from 1.E38 and so counts as missing beside 1.0E38 itself.
const char* const kFixtureOutput =
    " LABL         0  INFO         0      10       1       0       1\n"
    " RUN 42 FIXTURE\n"
    " GRID        12  TEMP       500       3       2       0       1\n"
    " N=         4 MISSING=         2 MIN= -2.000000000E+00 MAX=  4.000000000E+00 MEAN=  "
    "9.375000000E-01\n"
    " GRID        13  TEMP        -1       2       1       0       1\n"
    " N=         0 MISSING=         2 MIN=             NONE MAX=             NONE MEAN=        "
    "     NONE\n";

TEST(Fldinfo, PrintsLabelsStatisticsAndText) {
  TempDir dir;
  dir.write("in.fld", fixture());
  RunResult r = fldinfo(dir, {"in.fld"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFixtureOutput);
  EXPECT_EQ(r.err, "");
}

// The "==>" heading appears only when several files are named, and an empty file gets none even
// then. An empty file alone is a success with no output.
TEST(Fldinfo, NamesEachFileWhenGivenSeveralAndSkipsEmptyOnes) {
  TempDir dir;
  dir.write("a.fld", fixture());
  dir.write("empty.fld", "");
  Label one{"GRID", 7, "PCP ", 1000, 1, 1, 0, 1};
  dir.write("b.fld", field1(one, {-7.0}));
  RunResult r = fldinfo(dir, {"a.fld", "empty.fld", "b.fld"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("==> a.fld <==\n") + kFixtureOutput +
                       "==> b.fld <==\n"
                       " GRID         7  PCP       1000       1       1       0       1\n"
                       " N=         1 MISSING=         0 MIN= -7.000000000E+00 MAX= "
                       "-7.000000000E+00 MEAN= -7.000000000E+00\n");

  r = fldinfo(dir, {"empty.fld"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Fldinfo, DamagedFileNamesFileAndRecord) {
  Label grid{"GRID", 1, "TEMP", 1, 2, 1, 0, 1};
  const std::string good = field1(grid, {1.0, 2.0});
  struct Case {
    const char* what;
    std::string bytes;
    // The record number expected in both messages. A label and its data count as one record, so
    // damage after one whole field is at 2, and damage in either half of the first field is at 1.
    const char* record;
  };
  // Each case breaks one rule of the format. In the cut-short case the marker promises 16 bytes
  // but a single real follows, with no closing marker. In the unequal-marker case, offset 68 is
  // the 4-byte opening marker plus the 64 label bytes, so the splice replaces just the closing
  // marker. In the last case the label promises two values and the data record holds one word.
  const Case cases[] = {
      {"stray tail after a field", good + "abc", "2"},
      {"label without its data record", good + label_record(grid), "2"},
      {"data record cut short", label_record(grid) + marker(16) + real(1.0), "1"},
      {"unequal label markers", good.substr(0, 68) + marker(72) + good.substr(72), "1"},
      {"data record shorter than its label", label_record(grid) + data_record({5}), "1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("bad.fld", c.bytes);
    RunResult r = fldinfo(dir, {"bad.fld"});
    EXPECT_EQ(r.status, 134) << c.what;
    const std::string error =
        std::string("0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE bad.fld AT RECORD ") +
        c.record + "\n";
    // Searched for rather than compared whole, because the cases that fail at record 2 print the
    // good field first.
    EXPECT_NE(r.out.find(error + termination_line("FLDINFO", -4) + "\n"), std::string::npos)
        << c.what << "\n"
        << r.out;
    EXPECT_NE(
        r.err.find(
            std::string("fldinfo: FLDINFO -4: damaged or truncated field file bad.fld: record ") +
            c.record + " is incomplete or malformed\n"),
        std::string::npos)
        << c.what << "\n"
        << r.err;
    // A failed run must leave its input unchanged too.
    EXPECT_EQ(dir.read("bad.fld"), c.bytes) << c.what;
  }

  // The fields before the damage are shown, files after it are not read.
  TempDir dir;
  dir.write("bad.fld", good + "abc");
  dir.write("in.fld", fixture());
  RunResult r = fldinfo(dir, {"bad.fld", "in.fld"});
  EXPECT_EQ(r.status, 134);
  // Compared whole, so this also proves that no heading for in.fld follows the error.
  EXPECT_EQ(r.out,
            "==> bad.fld <==\n"
            " GRID         1  TEMP         1       2       1       0       1\n"
            " N=         2 MISSING=         0 MIN=  1.000000000E+00 MAX=  2.000000000E+00 MEAN=  "
            "1.500000000E+00\n"
            "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE bad.fld AT RECORD 2\n" +
                termination_line("FLDINFO", -4) + "\n");
}

// A file that is no field file fails at its first record; when its first
// bytes say what it is, standard error says so after the damage report.
TEST(Fldinfo, DamageAtTheFirstRecordSaysWhatTheFileLooksLike) {
  // The length 10 is given because the bytes contain zeros; without it the string would end at the
  // first one.
  const std::string gzip = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "xyz";
  // The marker value 64 (0x40) with its high byte first. Read low byte first, the same bytes give
  // 0x40000000, which no label record has as its length.
  const std::string be64 = std::string("\0\0\0\x40", 4);
  const std::string big_endian = be64 + std::string(64, '\x01') + be64;
  const struct {
    std::string bytes;
    std::string hint;
  } cases[] = {
      {gzip,
       "; the file seems to be compressed with gzip: decompress it, or read it through a pipe"},
      {big_endian, "; the file seems to be written with big-endian byte order"},
      {"plain text\n", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("bad.fld", c.bytes);
    RunResult r = fldinfo(dir, {"bad.fld"});
    EXPECT_EQ(r.status, 134) << c.hint;
    // The hint belongs to standard error only; the report on standard output is the same for all
    // three files.
    EXPECT_EQ(r.out, "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE bad.fld AT RECORD 1\n" +
                         termination_line("FLDINFO", -4) + "\n");
    EXPECT_EQ(r.err,
              "fldinfo: FLDINFO -4: damaged or truncated field file bad.fld: record 1 is "
              "incomplete or malformed" +
                  c.hint + "\n");
  }
}

TEST(Fldinfo, MissingFileIsReportedAndNotCreated) {
  TempDir dir;
  RunResult r = fldinfo(dir, {"nosuch.fld"});
  // A file that cannot be opened ends with status 2, unlike the 134 of a damaged one, and prints
  // nothing on standard output.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "fldinfo: cannot open file nosuch.fld on unit 1: No such file or directory\n");
  // Opening an input must not create it, as an open for writing could.
  EXPECT_FALSE(dir.exists("nosuch.fld"));
}

TEST(Fldinfo, NoFileNamedPrintsUsage) {
  TempDir dir;
  RunResult r = fldinfo(dir, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The usage text goes to standard error here, so standard output stays empty for a program
  // reading it.
  EXPECT_EQ(r.err, "Usage: fldinfo FILE [FILE ...]\n");
}

TEST(Fldinfo, LeavesItsFilesAsTheyWere) {
  TempDir dir;
  dir.write("in.fld", fixture());
  // With write permission removed, an open for writing fails for an ordinary user. Root is not
  // held back by the mode, so the time, size and content checks below still matter.
  ASSERT_EQ(chmod(dir.file("in.fld").c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat(dir.file("in.fld").c_str(), &before), 0);
  RunResult r = fldinfo(dir, {"in.fld"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFixtureOutput);
  struct stat after {};
  ASSERT_EQ(stat(dir.file("in.fld").c_str(), &after), 0);
  // The modification time is compared to the nanosecond, since a rewrite within the same second
  // would leave tv_sec equal. The access time is left out, as reading may change it.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(dir.read("in.fld"), fixture());
  // Nothing else may remain in the directory, such as a scratch file.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.fld"});
}

// The first word is 1.0, an ordinary value, so the trap comes from the second. The run must stop
// there instead of printing statistics spoiled by the NaN, and its status differs from that of a
// damaged file because the record itself is well formed.
TEST(Fldinfo, NanInTheDataTrapsAsInTheMainProgram) {
  TempDir dir;
  Label grid{"GRID", 1, "TEMP", 1, 2, 1, 0, 1};
  // The quiet NaN 0x7FF8000000000000, written as a raw word.
  dir.write("nan.fld", label_record(grid) + data_record({0x3FF0000000000000, 0x7FF8000000000000}));
  RunResult r = fldinfo(dir, {"nan.fld"});
  EXPECT_EQ(r.status, 136);
  EXPECT_NE(r.err.find("floating invalid"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace topbin::fldinfo
