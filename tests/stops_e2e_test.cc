// End-to-end runs that stop: one grid per run, and the one standard-error
// line that says why a run stopped.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

// The echo names input=cards because the runs compared with it pass the card file as a third
// argument.
const std::string kEcho = "0** topbin(in.fld,out.fld,input=cards)\n";

// Takes the label by value, so the caller's copy keeps its kind. The dimensions and density stay
// as given, which lets a test vary the kind alone.
Label with_kind(Label l, const char* kind) {
  l.kind = kind;
  return l;
}

// Each case puts a record with another number of values after a sound first field. The bad record
// comes at a chunk's opening, inside a chunk, or as a spectral record, and the output file then
// shows how much was finished before the stop.
TEST(OneGridPerRun, ARecordOfAnotherSizeStopsBeforeItIsFolded) {
  // The arguments of grid are step, two dimensions and packing density, so g2a and g2b hold two
  // values each and differ only in step.
  const Label g2a = grid(1, 2, 1, 1);
  const Label g2b = grid(2, 2, 1, 1);
  const Label g4 = grid(3, 4, 1, 1);
  // Complex values count twice: 2 x 1 points give four values here, against two for g2a, although
  // the dimensions agree.
  const Label spectral = with_kind(grid(3, 2, 1, 1), "SPEC");
  struct Case {
    const char* what;
    std::string input;
    // Chunk length punched on the card; it decides how many chunks are complete when the bad
    // record arrives.
    std::int64_t length;
    Label first, bad;
    // The number of the bad record counted from 1, its value count, and the count of the first
    // field that it is measured against.
    std::int64_t field, values, first_values;
    // In the first case, chunk length 2 folds {1.0, 2.0} and {3.0, 0.5} to {3.0, 2.0} under the
    // second label, and record 3 then stops the run.
    std::string output;  // the fields written before the stop
  } cases[] = {
      {"larger record opening the second chunk",
       field1(g2a, {1.0, 2.0}) + field1(g2b, {3.0, 0.5}) + field1(g4, {9.0, 9.0, 9.0, 9.0}), 2, g2a,
       g4, 3, 4, 2, field1(g2b, {3.0, 2.0})},
      {"smaller record inside the first chunk",
       field1(g4, {1.0, 2.0, 3.0, 4.0}) + field1(g2b, {5.0, 6.0}), 2, g4, g2b, 2, 2, 4, ""},
      {"spectral record of the same dimensions: twice the values",
       field1(g2a, {1.0, 2.0}) + field1(g2b, {3.0, 4.0}) + field1(spectral, {1.0, 2.0, 3.0, 4.0}),
       1, g2a, spectral, 3, 4, 2, field1(g2a, {1.0, 2.0}) + field1(g2b, {3.0, 4.0})},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("in.fld", c.input);
    // Old content tells an output that was never touched from one that was emptied.
    dir.write("out.fld", "OLD");
    // The temporary string lives until the whole call ends, so the pointer from c_str() is still
    // valid while card reads it.
    dir.write("cards", card({std::to_string(c.length).c_str()}));
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, 134) << c.what;
    const std::string error = "0***ERROR: INPUT FIELD " + std::to_string(c.field) + " HOLDS " +
                              std::to_string(c.values) + " VALUES, THE FIRST FIELD " +
                              std::to_string(c.first_values) + "\n";
    // The listing shows the first label and the offending one, but not the sound records between
    // them. The offending label comes before the error line, and no count lines follow.
    EXPECT_EQ(r.out, kEcho + params_one(c.length) + prtlab_line(c.first) + prtlab_line(c.bad) +
                         error + end_line(-5))
        << c.what;
    EXPECT_EQ(r.err, "topbin: TOPBIN -5: field " + std::to_string(c.field) + " of in.fld holds " +
                         std::to_string(c.values) + " values where the first field holds " +
                         std::to_string(c.first_values) + "; a run takes one grid\n")
        << c.what;
    // A stop after a write leaves exactly the fields written; before any
    // write the old content.
    EXPECT_EQ(dir.read("out.fld"), c.output.empty() ? "OLD" : c.output) << c.what;
  }
}

// Only the number of values has to agree: 2 x 1 and 1 x 2 both hold two, so the run goes on.
TEST(OneGridPerRun, SameSizeWithOtherNamesAndLevelsIsFolded) {
  Label temp = grid(1, 2, 1, 1);
  Label pres = grid(2, 1, 2, 1);  // another shape of the same two values
  pres.name = "PRES";
  pres.level = 500;
  TempDir dir;
  dir.write("in.fld", field1(temp, {1.0, 8.0}) + field1(pres, {4.0, 2.0}));
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  // The warning leaves the status at 0.
  EXPECT_EQ(r.status, 0) << r.err;
  // Folded all the same; standard error says the chunk mixed them.
  EXPECT_EQ(r.err,
            "topbin: warning: output field 1 is the maximum over records of different names and "
            "levels, TEMP 1 and PRES 500, and carries the label of the chunk's last record; a "
            "chunk takes records in file order, whatever their names and levels\n");
  EXPECT_EQ(r.out, kEcho + params_one(2) + prtlab_line(temp) + prtlab_line(pres) +
                       count_lines(2, 1) + end_line(0));
  // Point by point the maxima are max(1, 4) = 4 and max(8, 2) = 8, written under the label of the
  // last record.
  EXPECT_EQ(dir.read("out.fld"), field1(pres, {4.0, 8.0}));
}

// Every stop of the program says why on standard error, in one line.
TEST(StopReasons, EveryStatusHasItsSentence) {
  Label spectral = with_kind(grid(1, 2, 1, 1), "SPEC");
  // One above 32, the largest density accepted.
  Label wild_density = grid(1, 1, 1, 33);
  // The product of these dimensions does not fit in 64 bits, so the label has to be refused before
  // any size is computed from it.
  Label huge_dims = grid(1, std::numeric_limits<std::int64_t>::max(), 3, 1);
  Label big_plain = grid(1, 720, 360, 1);
  // A text record carries 10 words whatever its dimensions say, so it can be read, and the stop
  // comes from the million values its label claims.
  Label text = with_kind(grid(1, 1000, 1000, 1), "LABL");
  // At 32 values a word, 90000 values need 2813 words plus two header words. That record fits the
  // 65341-word buffer, so the value count is what stops the run, unlike big_plain, whose record is
  // itself too long.
  Label dense = grid(1, 300, 300, 32);
  struct Case {
    const char* what;
    std::string input;
    std::string cards;
    std::string output_name;
    // 136 for the NaN case, 134 for the others.
    int status;
    std::string err;
  } cases[] = {
      {"no field", "", card({"2"}), "out.fld", 134,
       "topbin: TOPBIN -1: the input field file in.fld holds no field\n"},
      {"no card", field1(grid(1, 1, 1, 1), {1.0}), "", "out.fld", 134,
       "topbin: TOPBIN -1: no chunk-length card was found in cards\n"},
      {"spectral first field", field1(spectral, {1, 2, 3, 4}), card({"2"}), "out.fld", 134,
       "topbin: TOPBIN -2: the first field of in.fld is spectral (SPEC or FOUR); its complex "
       "values cannot be folded\n"},
      {"grid larger than the arrays",
       label_record(text) + data_record(std::vector<std::int64_t>(10, 0x2020202020202020)),
       card({"2"}), "out.fld", 134,
       "topbin: TOPBIN -3: the first field's grid is larger than the 65341 values the arrays "
       "hold\n"},
      {"damaged input", field1(grid(1, 1, 1, 1), {1.0}) + "xy", card({"2"}), "out.fld", 134,
       "topbin: TOPBIN -4: damaged or truncated field file in.fld: record 2 is incomplete or "
       "malformed\n"},
      // The arrays are sized for the first field; a later, larger one does
      // not fit them.
      {"packed record with more values than the arrays",
       field1(grid(1, 1, 1, 1), {1.0}) + label_record(dense) +
           data_record(std::vector<std::int64_t>(2 + 2813, 0)),
       card({"2"}), "out.fld", 134,
       "topbin: GETFLD2 -1: a field holds 90000 values, more than the 65341 the array holds\n"},
      // The arrays are sized for the first field; a later record that frames
      // and is longer is refused.
      {"record longer than the buffer",
       field1(grid(1, 1, 1, 1), {1.0}) + label_record(big_plain) +
           data_record(std::vector<std::int64_t>(720 * 360, 0)),
       card({"2"}), "out.fld", 134,
       "topbin: RECGET -1: a data record of 259200 words is longer than the 65341-word record "
       "buffer\n"},
      {"density out of range", label_record(wild_density) + data_record({0}), card({"2"}),
       "out.fld", 134, "topbin: LBLCHK -1: a label's packing density 33 is outside -32..32\n"},
      {"dimensions too large", label_record(huge_dims) + data_record({0}), card({"2"}), "out.fld",
       134,
       "topbin: LBLCHK -2: a label's dimensions 9223372036854775807 x 3 are too large to "
       "compute with\n"},
      {"NaN in the second field",
       field1(grid(1, 2, 1, 1), {1.0, 2.0}) +
           field1(grid(2, 2, 1, 1), {3.0, std::numeric_limits<double>::quiet_NaN()}),
       card({"2"}), "out.fld", 136, "topbin: floating invalid in input field 2: run stopped\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Written even when the case has no content, so the first case tests an empty file and not an
    // absent one.
    dir.write("in.fld", c.input);
    dir.write("cards", c.cards);
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", c.output_name, "cards"});
    EXPECT_EQ(r.status, c.status) << c.what;
    // Compares the whole of standard error, so an extra line fails the case as surely as a wrong
    // one.
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

}  // namespace
}  // namespace topbin::e2e
