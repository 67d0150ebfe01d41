// Faults the program must survive: damaged and cut input, the same file named
// twice, files that cannot be opened or written, hostile values and labels,
// unreadable or odd card decks.  Every case runs the real binary and checks
// the exit status, the listing or diagnostic, and that no file other than the
// ones the run may change was touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

namespace fs = std::filesystem;

// What lies in a directory tree: for each relative path its type and content
// (a file's bytes, a link's target).
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const TempDir& dir, const std::set<std::string>& may_change) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string rel = fs::relative(e.path(), dir.path()).string();
    if (may_change.count(rel) != 0) continue;
    if (e.is_symlink()) {
      s[rel] = "link:" + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      s[rel] = "dir";
    } else {
      s[rel] = "file:" + read_text(e.path().string());
    }
  }
  return s;
}

// The termination line of any routine, with its line end.
std::string term_line(const std::string& name, std::int64_t n) {
  return termination_line(name, n) + "\n";
}

// The label columns of the label-check and capacity lines: kind, nstep (10),
// two blanks, name, level, dim1, dim2, extra, word 8 (6 each).
std::string label_columns(const Label& l) {
  return std::string(l.kind) + right(l.nstep, 10) + "  " + l.name + right(l.level, 6) +
         right(l.dim1, 6) + right(l.dim2, 6) + right(l.extra, 6) + right(l.npack, 6);
}

const std::string kEcho = "0** topbin(in.fld,out.fld,input=cards)\n";

std::int64_t bits(double x) { return std::bit_cast<std::int64_t>(x); }

// A file's bytes; a file that does not exist reads as "<absent>".
std::string content(const TempDir& dir, const std::string& name) {
  return dir.exists(name) ? dir.read(name) : "<absent>";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --- Input cut at every byte offset ----------------------------------------

TEST(FaultMatrix, InputCutAtEveryByteOffset) {
  const Label labels[3] = {grid(1, 1, 1, 1), grid(2, 1, 1, 1), grid(3, 1, 1, 1)};
  const double values[3] = {1.5, -2.0, 3.25};
  std::string whole;
  for (int k = 0; k < 3; ++k) whole += field1(labels[k], {values[k]});
  const std::size_t field_bytes = 88;  // 72-byte label record, 16-byte data record
  ASSERT_EQ(whole.size(), 3 * field_bytes);

  TempDir dir;
  dir.write("cards", card({"1"}));
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    dir.write("in.fld", whole.substr(0, cut));
    std::error_code ignored;
    fs::remove(dir.file("out.fld"), ignored);
    const Snapshot before = snapshot(dir, {"out.fld"});
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(snapshot(dir, {"out.fld"}), before);

    const std::size_t complete = cut / field_bytes;  // fields before the cut
    std::string written;
    for (std::size_t k = 0; k < complete; ++k) written += field1(labels[k], {values[k]});
    std::string listing = kEcho + params_one(1);
    if (cut == 0) {
      EXPECT_EQ(r.status, 134);
      listing += term_line("TOPBIN", -1);
    } else if (cut % field_bytes == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      listing +=
          prtlab_line(labels[0]) + prtlab_line(labels[complete - 1]) +
          count_lines(static_cast<std::int64_t>(complete), static_cast<std::int64_t>(complete)) +
          end_line(0);
    } else {
      const std::string record = std::to_string(complete + 1);
      EXPECT_EQ(r.status, 134);
      EXPECT_TRUE(contains(r.err, "in.fld") && contains(r.err, "record " + record + " ")) << r.err;
      if (complete > 0) listing += prtlab_line(labels[0]);
      listing += "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE in.fld AT RECORD " + record +
                 "\n" + term_line("TOPBIN", -4);
    }
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(content(dir, "out.fld"), written);
  }
}

// --- The same file twice ---------------------------------------------------

TEST(FaultMatrix, SameFileUnderAnotherNameIsRefused) {
  const std::string input = field1(grid(1, 1, 1, 1), {7.0});
  struct Case {
    const char* what;
    std::string output;  // "" stands for the absolute path of in.fld
  } cases[] = {
      {"same name", "in.fld"},   {"relative spelling", "./sub/../in.fld"},
      {"absolute path", ""},     {"symbolic link", "soft.fld"},
      {"hard link", "hard.fld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", input);
    dir.write("cards", card({"1"}));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("in.fld", dir.file("soft.fld").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.fld").c_str(), dir.file("hard.fld").c_str()), 0);
    const std::string output = c.output.empty() ? dir.file("in.fld") : c.output;
    const Snapshot before = snapshot(dir, {});
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", output, "cards"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, term_line("JCLPNT", -4));
    EXPECT_EQ(snapshot(dir, {}), before);
    EXPECT_EQ(dir.read("in.fld"), input);
  }
}

TEST(FaultMatrix, CardCaptureFilesOnTheCommandLineAreRefused) {
  // Without a card file the capture rewrites Input_Cards, Ftn_Unit_5 and
  // Scratch; a field file under one of those names would be destroyed.
  const std::string input = field1(grid(1, 1, 1, 1), {7.0});
  const std::string deck = card({"1"}) + "*EOR\n" + card({"2"});
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"input is Ftn_Unit_5", {"Ftn_Unit_5", "out.fld"}},
      {"input is the deck", {"Input_Cards", "out.fld"}},
      {"output is the deck", {"in.fld", "Input_Cards"}},
      {"output is Scratch through a link", {"in.fld", "scratch.lnk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", input);
    dir.write("Ftn_Unit_5", input);
    dir.write("Scratch", "OLD SCRATCH\n");
    ASSERT_EQ(symlink("Scratch", dir.file("scratch.lnk").c_str()), 0);
    dir.write("Input_Cards", deck);
    dir.write("out.fld", "OLD");
    const Snapshot before = snapshot(dir, {});
    RunResult r = dir.run(topbin_exe(), "topbin", c.args);
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, term_line("JCLPNT", -4));
    EXPECT_EQ(snapshot(dir, {}), before);
  }
}

// --- Files that cannot be written or opened --------------------------------

TEST(FaultMatrix, OutputOnAFullDeviceStopsInRecput) {
  TempDir dir;
  const Label l = grid(1, 1, 1, 1);
  dir.write("in.fld", field1(l, {7.0}));
  dir.write("cards", card({"1"}));
  const Snapshot before = snapshot(dir, {});
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "/dev/full", "cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.out, "0** topbin(in.fld,/dev/full,input=cards)\n" + params_one(1) + prtlab_line(l) +
                       term_line("RECPUT", -1));
  // A device cannot be cut: the reason says only why.
  EXPECT_EQ(r.err,
            "topbin: RECPUT -1: the output field file /dev/full could not be written: No space "
            "left on device\n");
  EXPECT_EQ(snapshot(dir, {}), before);
}

TEST(FaultMatrix, OutputInADirectoryWithoutWritePermission) {
  TempDir dir;
  dir.write("in.fld", field1(grid(1, 1, 1, 1), {7.0}));
  dir.write("cards", card({"1"}));
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
  // The unprivileged user must reach the work directory, read its files and
  // run the program, wherever the build tree lies: a copy of the program
  // sits in the work directory.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::copy_file(topbin_exe(), dir.file("topbin"));
  ASSERT_EQ(chmod(dir.file("topbin").c_str(), 0755), 0);
  const Snapshot before = snapshot(dir, {});
  RunResult r = dir.run(dir.file("topbin"), "topbin", {"in.fld", "ro/out.fld", "cards"},
                        /*unprivileged=*/true);
  if (r.status == 122) GTEST_SKIP() << "cannot switch to uid 65534";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "ro/out.fld") && contains(r.err, "unit 2") &&
              contains(r.err, "Permission denied"))
      << r.err;
  EXPECT_EQ(snapshot(dir, {}), before);
}

TEST(FaultMatrix, ListingInAMissingDirectory) {
  TempDir dir;
  dir.write("in.fld", field1(grid(1, 1, 1, 1), {7.0}));
  dir.write("cards", card({"1"}));
  const Snapshot before = snapshot(dir, {"out.fld"});
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards", "nodir/list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "nodir/list") && contains(r.err, "unit 6")) << r.err;
  EXPECT_EQ(snapshot(dir, {"out.fld"}), before);
  EXPECT_FALSE(dir.exists("nodir"));
  // The output is bound before the listing: it exists, empty.
  EXPECT_TRUE(dir.exists("out.fld"));
  EXPECT_EQ(content(dir, "out.fld"), "");
}

// A listing that cannot be written turns the normal end into a stream
// failure; the fields are written all the same.
TEST(FaultMatrix, ListingOnAFullDevice) {
  TempDir dir;
  const Label l = grid(1, 1, 1, 1);
  dir.write("in.fld", field1(l, {7.0}));
  dir.write("cards", card({"1"}));
  const Snapshot before = snapshot(dir, {"out.fld"});
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards", "/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "write error on unit 6") && contains(r.err, "/dev/full")) << r.err;
  EXPECT_EQ(content(dir, "out.fld"), field1(l, {7.0}));
  EXPECT_EQ(snapshot(dir, {"out.fld"}), before);
}

TEST(FaultMatrix, InputThatIsADirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("in.fld").c_str(), 0755), 0);
  dir.write("cards", card({"1"}));
  const Snapshot before = snapshot(dir, {});
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "in.fld") && contains(r.err, "unit 1")) << r.err;
  EXPECT_EQ(snapshot(dir, {}), before);
  EXPECT_FALSE(dir.exists("out.fld"));
}

// A misspelt input name stops the run while binding: nothing is created, no
// card is read, and standard error says the file does not exist.
TEST(FaultMatrix, MissingInputStopsTheRunWhileBinding) {
  TempDir dir;
  dir.write("cards", card({"1"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kEcho);
  EXPECT_EQ(r.err, "topbin: the input field file in.fld does not exist\n");
  EXPECT_FALSE(dir.exists("in.fld"));
  EXPECT_FALSE(dir.exists("out.fld"));
}

// A misspelt card file stops the run while binding, whatever form names
// it: nothing is created, the output and the deck are left as they are, and
// standard error says the card file does not exist.
TEST(FaultMatrix, MissingCardFileStopsTheRunWhileBinding) {
  const struct {
    std::vector<std::string> args;
    std::string echo;
    std::string err;
  } cases[] = {
      {{"in.fld", "new.fld", "mnths.crd"},
       "0** topbin(in.fld,new.fld,input=mnths.crd)\n",
       "topbin: the card file mnths.crd does not exist\n"},
      {{"in.fld", "out.fld", "input=mnths.crd"},
       "0** topbin(in.fld,out.fld,input=mnths.crd)\n",
       "topbin: the card file mnths.crd does not exist\n"},
      {{"in.fld", "new.fld", "input=nodir/cards", "listing"},
       " ** topbin(in.fld,new.fld,input=nodir/cards,output=listing) **\n",
       "topbin: the card file nodir/cards does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir dir;
    dir.write("in.fld", field1(grid(1, 1, 1, 1), {1.0}));
    dir.write("out.fld", "old output");
    dir.write("Input_Cards", card({"2"}));
    const Snapshot before = snapshot(dir, {"listing"});
    RunResult r = dir.run(topbin_exe(), "topbin", c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.exists("listing") ? dir.read("listing") : r.out, c.echo);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(snapshot(dir, {"listing"}), before);
  }
}

// A file that is no field file is damaged input from its first record; when
// its first bytes say what it is, standard error says so too.  The listing,
// the status and the output are those of any damage.
TEST(FaultMatrix, DamageAtTheFirstRecordSaysWhatTheFileLooksLike) {
  // Big-endian markers around a label and a data record of one value.
  const auto be = [](std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF),
                       static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
  };
  const std::string label = label_record(grid(1, 1, 1, 1));
  const std::string big_endian = be(64) + label.substr(4, 64) + be(64) + be(8) + real(1.0) + be(8);
  const std::string gzip =
      std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "compressed bytes";
  const std::string damaged = "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE in.fld AT RECORD ";
  const std::string reason = "topbin: TOPBIN -4: damaged or truncated field file in.fld: record ";
  const struct {
    const char* what;
    std::string input;
    std::string listing;
    std::string err;
    std::string output = "old output";
  } cases[] = {
      {"gzip", gzip, damaged + "1\n",
       reason +
           "1 is incomplete or malformed; the file seems to be compressed with gzip: decompress "
           "it, or read it through a pipe\n"},
      {"big-endian", big_endian, damaged + "1\n",
       reason + "1 is incomplete or malformed; the file seems to be written with big-endian byte "
                "order\n"},
      {"text", "not a field file\n", damaged + "1\n", reason + "1 is incomplete or malformed\n"},
      // Gzip bytes after a whole field are damage like any other.
      {"gzip after a field", field1(grid(1, 1, 1, 1), {1.0}) + gzip,
       prtlab_line(grid(1, 1, 1, 1)) + damaged + "2\n", reason + "2 is incomplete or malformed\n",
       field1(grid(1, 1, 1, 1), {1.0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", c.input);
    dir.write("cards", card({"1"}));
    dir.write("out.fld", "old output");
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, kEcho + params_one(1) + c.listing + term_line("TOPBIN", -4));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(content(dir, "out.fld"), c.output);
  }
}

// --- Hostile values ----------------------------------------------------------

// Two records folded into one chunk: record 1 at density 1 holds the value
// under test at point 1 and 5.0 at point 2; record 2 holds a missing value
// (1.E38) at point 1 and 4.0 at point 2, at the density under test.  So the
// maximum is {v, 5.0} whenever v is present, and it is written at the density
// of record 2.
TEST(FaultMatrix, HostileValuesAtDensityOneAndTwo) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();  // bits 1
  const Label l1 = grid(1, 2, 1, 1);
  const Label l2d1 = grid(2, 2, 1, 1);
  const Label l2d2 = grid(2, 2, 1, 2);
  const std::string rec2d1 = field1(l2d1, {1.E38, 4.0});
  // Density 2: bounds 4.0 and 1.E38; 1.E38 takes the top code 2^31 - 1 in the
  // high half of the packed word, 4.0 code 0 in the low half.
  const std::string rec2d2 =
      label_record(l2d2) + data_record({bits(4.0), bits(1.E38), 0x7FFFFFFF00000000});
  // A density-2 record whose bounds are not numbers or infinite.
  auto bounds_d2 = [&](double xmin, double xmax) {
    return label_record(l2d2) + data_record({bits(xmin), bits(xmax), 0x7FFFFFFF00000000});
  };

  struct Case {
    const char* what;
    std::string input;
    int status;
    const char* trap;    // diagnostic for status 136
    std::string output;  // the field written
  } cases[] = {
      // Density 1 copies the bits of every present value.
      {"NaN, density 1", field1(l1, {kNan, 5.0}) + rec2d1, 136, "floating invalid", ""},
      {"+Inf, density 1", field1(l1, {kInf, 5.0}) + rec2d1, 0, "", field1(l2d1, {kInf, 5.0})},
      {"-Inf, density 1", field1(l1, {-kInf, 5.0}) + rec2d1, 0, "", field1(l2d1, {-kInf, 5.0})},
      {"subnormal, density 1", field1(l1, {kTiny, 5.0}) + rec2d1, 0, "",
       field1(l2d1, {kTiny, 5.0})},
      {"DBL_MAX, density 1", field1(l1, {DBL_MAX, 5.0}) + rec2d1, 0, "",
       field1(l2d1, {DBL_MAX, 5.0})},
      {"-DBL_MAX, density 1", field1(l1, {-DBL_MAX, 5.0}) + rec2d1, 0, "",
       field1(l2d1, {-DBL_MAX, 5.0})},
      {"-DBL_MAX and DBL_MAX, density 1", field1(l1, {-DBL_MAX, DBL_MAX}) + rec2d1, 0, "",
       field1(l2d1, {-DBL_MAX, DBL_MAX})},
      // Density 2: the missing-value test meets the NaN first; an infinite
      // bound makes the range infinite and the code (Inf - xmin) * 0 or
      // (-Inf - -Inf) * 0 invalid; a range near DBL_MAX makes the decoded top
      // code 2147483647 * (range / 2147483647) overflow; opposite bounds of
      // DBL_MAX overflow the range itself.
      {"NaN, density 2", field1(l1, {kNan, 5.0}) + rec2d2, 136, "floating invalid", ""},
      {"+Inf, density 2", field1(l1, {kInf, 5.0}) + rec2d2, 136, "floating invalid", ""},
      {"-Inf, density 2", field1(l1, {-kInf, 5.0}) + rec2d2, 136, "floating invalid", ""},
      {"subnormal, density 2", field1(l1, {kTiny, 5.0}) + rec2d2, 0, "",
       label_record(l2d2) + data_record({1, bits(5.0), 0x000000007FFFFFFF})},
      {"DBL_MAX, density 2", field1(l1, {DBL_MAX, 5.0}) + rec2d2, 136, "floating overflow", ""},
      {"-DBL_MAX, density 2", field1(l1, {-DBL_MAX, 5.0}) + rec2d2, 136, "floating overflow", ""},
      {"-DBL_MAX and DBL_MAX, density 2", field1(l1, {-DBL_MAX, DBL_MAX}) + rec2d2, 136,
       "floating overflow", ""},
      // Reading density 2: a NaN bound gives a NaN range, whose constant-field
      // test is an invalid comparison; an infinite bound makes code 0 decode
      // as 0 * Inf.
      {"NaN bound read at density 2", bounds_d2(kNan, 4.0) + rec2d2, 136, "floating invalid", ""},
      {"infinite bound read at density 2", bounds_d2(0.0, kInf) + rec2d2, 136, "floating invalid",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", c.input);
    dir.write("cards", card({"2"}));
    const Snapshot before = snapshot(dir, {"out.fld"});
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 136) {
      EXPECT_TRUE(contains(r.err, c.trap)) << r.err;
      // The trap ends the run without a termination line.
      EXPECT_EQ(r.out.rfind(kEcho + params_one(2), 0), 0u) << r.out;
      EXPECT_FALSE(contains(r.out, "END")) << r.out;
    } else {
      EXPECT_EQ(r.err, "");
      // The written field carries the label of the chunk's last record.
      const Label& last = c.output.substr(60, 8) == word(2) ? l2d2 : l2d1;
      EXPECT_EQ(r.out, kEcho + params_one(2) + prtlab_line(l1) + prtlab_line(last) +
                           count_lines(2, 1) + end_line(0));
    }
    EXPECT_EQ(content(dir, "out.fld"), c.output);
    EXPECT_EQ(snapshot(dir, {"out.fld"}), before);
  }
}

// The missing-value test, the fold and the unpacking run over whole fields in
// vector loops; a NaN or an invalid operation deep inside a wide field must
// trap there too, and the same fields without it must not.
TEST(FaultMatrix, TrapsInsideWideFields) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Label l1 = grid(1, 40, 1, 1);
  const Label l2 = grid(2, 40, 1, 1);
  const Label l2d2 = grid(2, 40, 1, 2);
  std::vector<double> plain(40);
  for (int i = 0; i < 40; ++i) plain[static_cast<std::size_t>(i)] = 0.25 * i;
  std::vector<double> with_nan = plain;
  with_nan[29] = kNan;
  // 40 codes of 32 bits, all 0, in 20 words after the two bounds.
  auto packed = [&](double xmax) {
    std::vector<std::int64_t> words = {bits(0.0), bits(xmax)};
    words.resize(22, 0);
    return label_record(l2d2) + data_record(words);
  };
  struct Case {
    const char* what;
    std::string input;
    int status;
  } cases[] = {
      {"no NaN", field1(l1, plain) + field1(l2, plain), 0},
      {"NaN in the first record", field1(l1, with_nan) + field1(l2, plain), 136},
      {"NaN in the second record", field1(l1, plain) + field1(l2, with_nan), 136},
      {"finite bounds at density 2", field1(l1, plain) + packed(4.0), 0},
      {"infinite bound at density 2", field1(l1, plain) + packed(kInf), 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", c.input);
    dir.write("cards", card({"2"}));
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 136) {
      EXPECT_TRUE(contains(r.err, "floating invalid")) << r.err;
      EXPECT_EQ(content(dir, "out.fld"), "");
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// --- Absurd labels -------------------------------------------------------------

TEST(FaultMatrix, AbsurdLabels) {
  constexpr std::int64_t k31 = std::int64_t{1} << 31;
  constexpr std::int64_t k62 = std::int64_t{1} << 62;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  auto with_kind = [](Label l, const char* kind) {
    l.kind = kind;
    return l;
  };
  struct Case {
    const char* what;
    Label label;
    std::string data;  // the data record that follows the label record
    int status;
    std::string listing;  // after the echo and parameter lines
    std::string output;
  };
  const Label zero = grid(1, 0, 5, 1);
  const Label negative = grid(1, -3, 2, 1);
  const Label big31 = grid(1, k31, k31, 1);
  const Label big62 = grid(1, k62, 4, 1);
  const Label spec62 = with_kind(grid(1, k62, 1, 1), "SPEC");
  const Label d33 = grid(1, 1, 1, 33);
  const Label dmin = grid(1, 1, 1, kMin);
  const Label spec1 = with_kind(grid(1, 1, 1, 2), "SPEC");
  const Label spec1_short = with_kind(grid(1, 1, 1, 1), "SPEC");
  const std::string empty = data_record({});
  const std::string one = data_record({bits(1.0)});
  const Case cases[] = {
      {"dimension 0", zero, empty, 0,
       prtlab_line(zero) + prtlab_line(zero) + count_lines(1, 1) + end_line(0),
       label_record(zero) + empty},
      {"negative dimension", negative, empty, 0,
       prtlab_line(negative) + prtlab_line(negative) + count_lines(1, 1) + end_line(0),
       label_record(negative) + empty},
      // 2^62 values over a data record of one word: the record does not
      // hold what its label needs, which is damage whatever size it claims.
      {"dimensions 2^31 x 2^31", big31, one, 134,
       "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE in.fld AT RECORD 1\n" +
           term_line("TOPBIN", -4),
       ""},
      // 2^64 values, or 2^63 for the complex doubling, cannot be counted.
      {"dimensions 2^62 x 4", big62, one, 134,
       " " + label_columns(big62) + "\n" + term_line("LBLCHK", -2), ""},
      {"SPEC 2^62 x 1", spec62, one, 134,
       " " + label_columns(spec62) + "\n" + term_line("LBLCHK", -2), ""},
      {"density 33", d33, one, 134, " " + label_columns(d33) + "\n" + term_line("LBLCHK", -1), ""},
      {"density -2^63", dmin, one, 134, " " + label_columns(dmin) + "\n" + term_line("LBLCHK", -1),
       ""},
      // One complex value at density 2: bounds, the first value, one packed
      // word.  The reader takes it; the driver refuses a spectral first record.
      {"SPEC with one value", spec1, data_record({0, 0, bits(2.0), 0}), 134,
       prtlab_line(spec1) + term_line("TOPBIN", -2), ""},
      // At density 1 one complex value needs two words: one is damage.
      {"SPEC with one word for one complex value", spec1_short, one, 134,
       "0***ERROR: DAMAGED OR TRUNCATED INPUT FIELD FILE in.fld AT RECORD 1\n" +
           term_line("TOPBIN", -4),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", label_record(c.label) + c.data);
    dir.write("cards", card({"1"}));
    const Snapshot before = snapshot(dir, {"out.fld"});
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, kEcho + params_one(1) + c.listing);
    EXPECT_EQ(content(dir, "out.fld"), c.output);
    EXPECT_EQ(snapshot(dir, {"out.fld"}), before);
  }
}

// GRID -1 x 8 at density 2 has a record length of 6 words, shorter than the
// label and the two bounds: its (empty) data record holds no value.  The words
// behind the label must not be decoded as bounds: there lie the words of
// whatever the buffer held before, here the packed output of the field before.
TEST(FaultMatrix, RangePackedRecordShorterThanItsHeader) {
  const Label l1 = grid(1, -1, 8, 2);
  const Label l2 = grid(2, -1, 8, 1);
  const Label l3 = grid(3, -1, 8, 2);
  TempDir dir;
  dir.write("in.fld", label_record(l1) + data_record({}) + label_record(l2) + data_record({}) +
                          label_record(l3) + data_record({}));
  dir.write("cards", card({"1"}));
  const Snapshot before = snapshot(dir, {"out.fld"});
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kEcho + params_one(1) + prtlab_line(l1) + prtlab_line(l3) + count_lines(3, 3) +
                       end_line(0));
  EXPECT_EQ(content(dir, "out.fld"), label_record(l1) + data_record({}) + label_record(l2) +
                                         data_record({}) + label_record(l3) + data_record({}));
  EXPECT_EQ(snapshot(dir, {"out.fld"}), before);
}

// --- Card decks ------------------------------------------------------------------

TEST(FaultMatrix, CardDeckFaults) {
  const std::string input = field1(grid(1, 1, 1, 1), {1.0}) + field1(grid(2, 1, 1, 1), {2.0});
  const std::string echo = "0** topbin(in.fld,out.fld)\n";

  {
    SCOPED_TRACE("deck that is a directory");
    TempDir dir;
    dir.write("in.fld", input);
    ASSERT_EQ(mkdir(dir.file("Input_Cards").c_str(), 0755), 0);
    // The capture opens its own file Ftn_Unit_5 first, then the deck.
    const Snapshot before = snapshot(dir, {"out.fld", "Ftn_Unit_5"});
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, echo);
    EXPECT_TRUE(contains(r.err, "Input_Cards") && contains(r.err, "unit 97")) << r.err;
    EXPECT_EQ(snapshot(dir, {"out.fld", "Ftn_Unit_5"}), before);
    EXPECT_EQ(dir.read("Ftn_Unit_5"), "");
    EXPECT_FALSE(dir.exists("Scratch"));
  }
  {
    SCOPED_TRACE("card with a letter");
    TempDir dir;
    dir.write("in.fld", input);
    dir.write("Input_Cards", card({"2", "1O"}));
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, echo);
    EXPECT_TRUE(contains(r.err, "unit 5") && contains(r.err, "1O")) << r.err;
    EXPECT_EQ(dir.read("in.fld"), input);
    EXPECT_EQ(content(dir, "out.fld"), "");
  }
  {
    SCOPED_TRACE("empty deck");
    TempDir dir;
    dir.write("in.fld", input);
    dir.write("Input_Cards", "");
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld"});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, echo + term_line("TOPBIN", -1));
    EXPECT_EQ(dir.read("in.fld"), input);
    EXPECT_EQ(content(dir, "out.fld"), "");
    EXPECT_EQ(dir.read("Input_Cards"), "");
    EXPECT_EQ(dir.read("Ftn_Unit_5"), "");
  }
  {
    SCOPED_TRACE("deck of 10000 cards");
    TempDir dir;
    dir.write("in.fld", input);
    std::string deck;
    for (int i = 0; i < 10000; ++i) deck += card({"2"});
    dir.write("Input_Cards", deck);
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld"});
    EXPECT_EQ(r.status, 0) << r.err;
    // 100 cards are read: 700 lengths, one in use before the first zero.
    EXPECT_EQ(r.out, echo + " READ IN" + v22(700) + "  INPUT PARAMETERS.\n USING" + v22(1) +
                         "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =" + v22(2) +
                         "\n  SAVE ONLY COMPLETE BINS = F\n" + prtlab_line(grid(1, 1, 1, 1)) +
                         prtlab_line(grid(2, 1, 1, 1)) + count_lines(2, 1) + end_line(0));
    EXPECT_EQ(content(dir, "out.fld"), field1(grid(2, 1, 1, 1), {2.0}));
    EXPECT_EQ(dir.read("in.fld"), input);
    // Without a separator the whole deck is this program's, as 80-column lines.
    EXPECT_EQ(dir.read("Input_Cards"), "");
    const std::string line80 = card({"2"}).substr(0, 20) + std::string(60, ' ') + "\n";
    const std::string unit5 = dir.read("Ftn_Unit_5");
    EXPECT_EQ(unit5.size(), 10000 * line80.size());
    EXPECT_EQ(unit5.substr(0, line80.size()), line80);
  }
}

}  // namespace
}  // namespace topbin::e2e
