// End-to-end runs of the topbin binary: listing and output bytes compared
// with expectations built from known values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

// The parameter lines for `read` lengths read and the lengths in use.
std::string params(std::int64_t read, const std::vector<std::int64_t>& used, bool complete) {
  std::string s = " READ IN" + v22(read) + "  INPUT PARAMETERS.\n USING" +
                  v22(static_cast<std::int64_t>(used.size())) +
                  "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =";
  std::size_t on_line = 1;  // the text counts as the first item of its line
  std::int64_t sum = 0;
  for (std::int64_t v : used) {
    if (on_line == 3) {
      s += "\n";
      on_line = 0;
    }
    s += v22(v);
    ++on_line;
    sum += v;
  }
  s += std::string("\n  SAVE ONLY COMPLETE BINS = ") + (complete ? "T" : "F") + "\n";
  if (used.size() >= 2) s += "  SUM OF ALL CHUNKS =" + v22(sum) + "\n";
  return s;
}

std::string warning(std::int64_t nr) {
  return " ***WARNING: LAST CHUNK IS INCOMPLETE: NR=" + v22(nr) + "\n";
}

const std::string kEcho = "0** topbin(in.fld,out.fld)\n";

// A density-4 field of four values that are whole codes between 0 and 65535.
std::string field4(const Label& l, std::int64_t c1, std::int64_t c2, std::int64_t c3,
                   std::int64_t c4) {
  std::int64_t packed = (c1 << 48) | (c2 << 32) | (c3 << 16) | c4;
  return label_record(l) + data_record({0, 0x40EFFFE000000000, packed});  // 0.0, 65535.0
}

TEST(TopbinRun, TypicalRunAtDensityFourWithCardsFromTheDeck) {
  TempDir dir;
  std::string in;
  for (std::int64_t r = 1; r <= 7; ++r) in += field4(grid(10 * r, 2, 2, 4), 0, r, 100 * r, 65535);
  dir.write("in.fld", in);
  dir.write("Input_Cards", card({"3"}) + "*EOR\n" + card({"99"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kEcho + params(7, {3}, false) + prtlab_line(grid(10, 2, 2, 4)) + warning(1) +
                       prtlab_line(grid(70, 2, 2, 4)) + count_lines(7, 3) + end_line(0));
  EXPECT_EQ(dir.read("out.fld"), field4(grid(30, 2, 2, 4), 0, 3, 300, 65535) +
                                     field4(grid(60, 2, 2, 4), 0, 6, 600, 65535) +
                                     field4(grid(70, 2, 2, 4), 0, 7, 700, 65535));
  // The deck keeps the next program's section; this one's is in Ftn_Unit_5.
  EXPECT_EQ(dir.read("Input_Cards"), card({"99"}).substr(0, 20) + std::string(60, ' ') + "\n");
  EXPECT_EQ(dir.read("Ftn_Unit_5"), card({"3"}).substr(0, 20) + std::string(60, ' ') + "\n");
  EXPECT_FALSE(dir.exists("Scratch"));
}

// Runs over records whose single value is its record number, written at
// density 1; returns the listing.
struct Series {
  std::string input;
  std::vector<double> values;
};

Series numbered(std::int64_t n) {
  Series s;
  for (std::int64_t r = 1; r <= n; ++r) {
    s.input += field1(grid(r, 1, 1, 1), {static_cast<double>(r)});
    s.values.push_back(static_cast<double>(r));
  }
  return s;
}

std::string outputs(const std::vector<std::int64_t>& last_records) {
  std::string s;
  for (std::int64_t r : last_records) s += field1(grid(r, 1, 1, 1), {static_cast<double>(r)});
  return s;
}

TEST(TopbinRun, ChunkingTable) {
  struct Case {
    const char* what;
    std::int64_t records;
    std::string cards;
    std::vector<std::int64_t> used;  // lengths in use as printed
    std::int64_t read;
    bool complete;
    std::vector<std::int64_t> written;  // last record of each written chunk
    std::int64_t warn_nr;               // 0: no warning
    bool skip;
    bool no_length = false;  // standard error warns that no chunk length was found
    // What standard error says of a card that may not mean what it shows,
    // after the program's name; empty when nothing.
    std::string odd = "";
  } cases[] = {
      {"3 and 2 over 10", 10, card({"3", "2"}), {3, 2}, 7, false, {3, 5, 8, 10}, 0, false},
      {"3 over 7", 7, card({"3"}), {3}, 7, false, {3, 6, 7}, 1, false},
      {"3 over 7 complete only", 7, card({"-3"}), {3}, 7, true, {3, 6}, 1, true},
      {"5, 0, 3 uses only 5", 12, card({"5", "0", "3"}), {5}, 7, false, {5, 10, 12}, 2, false},
      {"4, -2: one-record chunk for -2",
       7,
       card({"4", "-2"}),
       {4, -2},
       7,
       false,
       {4, 5, 7},
       2,
       false},
      {"1: one-record chunks", 3, card({"1"}), {1}, 7, false, {1, 2, 3}, 0, false},
      {"blank card: one-record chunks", 3, "\n", {}, 7, false, {1, 2, 3}, 0, false, true},
      {"length in column 1",
       3,
       "3\n",
       {},
       7,
       false,
       {1, 2, 3},
       0,
       false,
       true,
       "warning: card 1 \"3\" may not mean what it shows: columns 1-10 hold digits, which are "
       "never read as a chunk length\n"},
      {"length after a tab",
       3,
       "TOPBIN\t3\n",
       {},
       7,
       false,
       {1, 2, 3},
       0,
       false,
       true,
       "warning: card 1 \"TOPBIN\\t3\" may not mean what it shows: it holds a tab, which takes "
       "one column and does not reach the next field; columns 1-10 hold digits, which are never "
       "read as a chunk length\n"},
      // Cards that the card rules read otherwise than they look: read as the
      // rules say, and named once on standard error.
      {"blanks between digits",
       12,
       "TOPBIN        1  0\n",
       {10},
       7,
       false,
       {10, 12},
       2,
       false,
       false,
       "warning: card 1 \"TOPBIN        1  0\" may not mean what it shows: columns 11-20 read as "
       "10, since blanks between digits are ignored\n"},
      {"lengths after tabs",
       5,
       "TOPBIN\t10\t2\n",
       {2},
       7,
       false,
       {2, 4, 5},
       1,
       false,
       false,
       "warning: card 1 \"TOPBIN\\t10\\t2\" may not mean what it shows: it holds a tab, which "
       "takes one column and does not reach the next field; columns 1-10 hold digits, which are "
       "never read as a chunk length\n"},
      {"length in the name columns, only the second card odd",
       5,
       card({"2"}) + "TOPBIN  10         3\n",
       {2},
       14,
       false,
       {2, 4, 5},
       1,
       false,
       false,
       "warning: card 2 \"TOPBIN  10         3\" may not mean what it shows: columns 1-10 hold "
       "digits, which are never read as a chunk length\n"},
      {"40-column card",
       6,
       "                   2         3\n",
       {2, 3},
       7,
       false,
       {2, 5, 6},
       1,
       false},
      {"twelve months",
       365,
       card({"31", "28", "31", "30", "31", "30", "31"}) + card({"31", "31", "30", "31", "30"}),
       {31, 28, 31, 30, 31, 30, 31, 31, 31, 30, 31, 30},
       14,
       false,
       {31, 59, 90, 120, 151, 181, 212, 243, 274, 304, 335, 365},
       0,
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Series s = numbered(c.records);
    dir.write("in.fld", s.input);
    dir.write("cards", c.cards);
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    std::string want = "0** topbin(in.fld,out.fld,input=cards)\n" +
                       params(c.read, c.used, c.complete) + prtlab_line(grid(1, 1, 1, 1));
    if (c.warn_nr > 0) want += warning(c.warn_nr);
    if (c.skip) want += " ***WARNING: SKIP IT.\n";
    want += prtlab_line(grid(c.records, 1, 1, 1)) +
            count_lines(c.records, static_cast<std::int64_t>(c.written.size())) + end_line(0);
    EXPECT_EQ(r.out, want) << c.what;
    std::string err = c.odd.empty() ? "" : "topbin: " + c.odd;
    if (c.no_length) {
      err +=
          "topbin: warning: no chunk length was found in columns 11-20 of the first card; every "
          "record becomes a chunk of its own\n";
    }
    EXPECT_EQ(r.err, err) << c.what;
    EXPECT_EQ(dir.read("out.fld"), outputs(c.written)) << c.what;
    EXPECT_FALSE(dir.exists("Ftn_Unit_5")) << c.what;
  }
}

// Chunks are cut by count alone: records of other names or levels are folded
// as before, and one warning names the first output field whose chunk mixed
// them.  Every record r holds the value r at its single point.
TEST(TopbinRun, ChunkOfMixedNamesOrLevelsIsWarnedAboutOnce) {
  const auto rec = [](const char* name, std::int64_t level, std::int64_t r) {
    return Label{"GRID", r, name, level, 1, 1, 0, 1};
  };
  const std::string tail =
      ", and carries the label of the chunk's last record; a chunk takes records in file order, "
      "whatever their names and levels\n";
  const struct {
    const char* what;
    std::vector<Label> records;
    std::string card;
    std::vector<std::int64_t> written;  // the last record of each field written
    std::string err;
  } cases[] = {
      {"TEMP and GZ at three levels, chunks of 2",
       {rec("TEMP", 250, 1), rec("TEMP", 500, 2), rec("TEMP", 850, 3), rec("GZ  ", 250, 4),
        rec("GZ  ", 500, 5), rec("GZ  ", 850, 6)},
       card({"2"}),
       {2, 4, 6},
       "topbin: warning: output field 1 is the maximum over records of different levels, 250 "
       "and 500" +
           tail},
      {"names differ in the second chunk",
       {rec("TEMP", 1, 1), rec("TEMP", 1, 2), rec("TEMP", 1, 3), rec("GZ  ", 1, 4),
        rec("GZ  ", 2, 5)},
       card({"2"}),
       {2, 4, 5},
       "topbin: warning: output field 2 is the maximum over records of different names, TEMP and "
       "GZ" +
           tail},
      {"name and level differ",
       {rec("TEMP", 250, 1), rec("GZ  ", 850, 2)},
       card({"2"}),
       {2},
       "topbin: warning: output field 1 is the maximum over records of different names and "
       "levels, TEMP 250 and GZ 850" +
           tail},
      {"incomplete last chunk written",
       {rec("TEMP", 1, 1), rec("TEMP", 1, 2), rec("TEMP", 1, 3), rec("TEMP", 1, 4),
        rec("GZ  ", 1, 5)},
       card({"3"}),
       {3, 5},
       "topbin: warning: output field 2 is the maximum over records of different names, TEMP and "
       "GZ" +
           tail},
      // A chunk that is not written is not warned about.
      {"incomplete last chunk skipped",
       {rec("TEMP", 1, 1), rec("TEMP", 1, 2), rec("TEMP", 1, 3), rec("TEMP", 1, 4),
        rec("GZ  ", 1, 5)},
       card({"-3"}),
       {3},
       ""},
      {"one-record chunks", {rec("TEMP", 1, 1), rec("GZ  ", 2, 2)}, card({"1"}), {1, 2}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string in;
    for (const Label& l : c.records) in += field1(l, {static_cast<double>(l.nstep)});
    dir.write("in.fld", in);
    dir.write("cards", c.card);
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    std::string out;
    for (std::int64_t last : c.written) {
      const Label& l = c.records[static_cast<std::size_t>(last - 1)];
      out += field1(l, {static_cast<double>(last)});
    }
    EXPECT_EQ(dir.read("out.fld"), out);
  }
}

// The same on fields large enough to be read on two threads, where records
// are taken in batches: the warning is the one-CPU run's.
TEST(TopbinRun, ChunkOfMixedNamesIsWarnedAboutOnEveryPath) {
  constexpr std::int64_t kPoints = 128 * 64;
  const auto file = [](const std::vector<const char*>& names) {
    std::string in;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto r = static_cast<std::int64_t>(i) + 1;
      in += field1(Label{"GRID", r, names[i], 500, 128, 64, 0, 1},
                   std::vector<double>(kPoints, static_cast<double>(r)));
    }
    return in;
  };
  std::vector<const char*> inside(40, "TEMP");
  inside[12] = "GZ  ";  // record 13, inside the first chunk
  std::vector<const char*> opening(40, "TEMP");
  opening[20] = "GZ  ";  // record 21, the first of the second chunk
  const std::string tail =
      ", and carries the label of the chunk's last record; a chunk takes records in file order, "
      "whatever their names and levels\n";
  const struct {
    const char* what;
    std::vector<const char*> names;
    std::string err;
  } cases[] = {
      {"inside a chunk", inside,
       "topbin: warning: output field 1 is the maximum over records of different names, TEMP "
       "and GZ" +
           tail},
      {"opening a chunk", opening,
       "topbin: warning: output field 2 is the maximum over records of different names, GZ and "
       "TEMP" +
           tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", file(c.names));
    dir.write("cards", card({"20"}));
    std::string want;
    for (std::int64_t last : {20, 40}) {
      want += field1(Label{"GRID", last, "TEMP", 500, 128, 64, 0, 1},
                     std::vector<double>(kPoints, static_cast<double>(last)));
    }
    for (Cpus cpus : {Cpus::all, Cpus::one}) {
      const RunResult r =
          dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"}, false, -1, cpus);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(dir.read("out.fld"), want);
    }
  }
}

TEST(TopbinRun, MissingValuesAndMaxima) {
  TempDir dir;
  const double m = 1.E38;
  // Points: all missing; missing with offset then missing; missing then
  // -4 and -7; negatives; ordinary.
  std::string in = field1(grid(10, 5, 1, 1), {m, m + 5.E31, m, -3.0, 1.0}) +
                   field1(grid(20, 5, 1, 1), {m, m, -4.0, -9.0, 2.0}) +
                   field1(grid(30, 5, 1, 1), {m, m - 5.E31, -7.0, -5.0, 0.5});
  dir.write("in.fld", in);
  dir.write("cards", card({"3"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out.fld"), field1(grid(30, 5, 1, 1), {m, m, -4.0, -3.0, 2.0}));
}

// Range packing spans a field's smallest to largest value, so missing points
// (1.E38) beside differing present values leave nothing of those values at
// density 2 or more.  The output is written as the format requires; one
// warning names the first such output field.  Chunks of two records: a
// density-1 record of three points, then a record of the density under test
// with every point missing, so that the maximum is the first record and is
// written at the density of the second.
TEST(TopbinRun, LossyRangePackingIsWarnedAboutOnce) {
  const double m = 1.E38;
  const auto warning = [](int field, int density) {
    return "topbin: warning: output field " + std::to_string(field) +
           " holds missing points, so range packing at density " + std::to_string(density) +
           " turns its present values into about the smallest of them; keep fields with "
           "missing points at density 1\n";
  };
  // Three missing points at density 2 (two 32-bit codes a word) or 4 (four
  // 16-bit codes): both bounds 1.E38, every code 0.
  const auto missing = [m](std::int64_t step, std::int64_t density) {
    const std::int64_t bound = std::bit_cast<std::int64_t>(m);
    std::vector<std::int64_t> words{bound, bound, 0};
    if (density == 2) words.push_back(0);
    return label_record(grid(step, 3, 1, density)) + data_record(words);
  };
  const auto first = [](std::int64_t step, std::initializer_list<double> v) {
    return field1(grid(step, 3, 1, 1), v);
  };
  const struct {
    const char* what;
    std::string input;
    std::string err;
  } cases[] = {
      {"missing and differing values at density 2", first(1, {1.0, m, 3.0}) + missing(2, 2),
       warning(1, 2)},
      {"two such fields: the first is named",
       first(1, {1.0, 2.0, 3.0}) + first(2, {1.0, 2.0, 3.0}) + first(3, {1.0, m, 3.0}) +
           missing(4, 4) + first(5, {m, 2.0, 3.0}) + missing(6, 4),
       warning(2, 4)},
      {"density 1", first(1, {1.0, m, 3.0}) + first(2, {m, m, m}), ""},
      {"no missing point", first(1, {1.0, 2.0, 3.0}) + missing(2, 4), ""},
      {"all missing", first(1, {m, m, m}) + missing(2, 4), ""},
      {"present values all equal", first(1, {5.0, m, 5.0}) + missing(2, 4), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", c.input);
    dir.write("cards", card({"2"}));
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

// A negative zero of a density-1 record is read as 0.0; one of a density-0
// record is carried bit for bit.  The output, written at density 0 with the
// label of the chunk's last record, shows which reached the maximum.
TEST(TopbinRun, NegativeZerosFollowTheDensityOfTheirRecord) {
  TempDir dir;
  const std::int64_t negative_zero = std::numeric_limits<std::int64_t>::min();
  const auto bits = [](double x) { return std::bit_cast<std::int64_t>(x); };
  std::string in = field1(grid(10, 2, 1, 1), {-0.0, 1.E38}) + label_record(grid(20, 2, 1, 0)) +
                   data_record({bits(-1.0), negative_zero});
  dir.write("in.fld", in);
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out.fld"), label_record(grid(20, 2, 1, 0)) + data_record({0, negative_zero}));
}

TEST(TopbinRun, FailuresEndWithTheirStatus) {
  TempDir dir;
  // An empty input: no field, the output keeps its old content.
  dir.write("in.fld", "");
  dir.write("out.fld", "OLD");
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.out,
            "0** topbin(in.fld,out.fld,input=cards)\n" + params(7, {2}, false) + end_line(-1));
  EXPECT_EQ(dir.read("out.fld"), "OLD");

  // A spectral first record.
  Label spectral = grid(1, 2, 1, 1);
  spectral.kind = "SPEC";
  dir.write("in.fld", field1(spectral, {1, 2, 3, 4}));
  r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.out, "0** topbin(in.fld,out.fld,input=cards)\n" + params(7, {2}, false) +
                       prtlab_line(spectral) + end_line(-2));
  EXPECT_EQ(dir.read("out.fld"), "OLD");

  // A card with a letter: no parameter line, conversion status.
  dir.write("cards", card({"2", "X"}));
  r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "0** topbin(in.fld,out.fld,input=cards)\n");
  EXPECT_NE(r.err.find("unit 5"), std::string::npos) << r.err;

  // An empty deck.
  dir.write("cards", "");
  r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.out, "0** topbin(in.fld,out.fld,input=cards)\n" + end_line(-1));
}

TEST(TopbinRun, NanInTheInputTrips) {
  TempDir dir;
  dir.write("in.fld",
            field1(grid(1, 2, 1, 1), {1.0, 2.0}) +
                field1(grid(2, 2, 1, 1), {3.0, std::numeric_limits<double>::quiet_NaN()}));
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 136);
  EXPECT_NE(r.err.find("floating invalid"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("out.fld"), "");
}

TEST(TopbinRun, DensitySevenIsWrittenAtFourWithOneWarning) {
  TempDir dir;
  // Density 7: 9-bit codes, three per half word; values 0 and 511 are codes
  // 0 and 511 with bounds 0 and 511.
  auto field7 = [](std::int64_t nstep) {
    Label l = grid(nstep, 2, 1, 7);
    std::int64_t packed = (0ll << 50) | (511ll << 41);
    return label_record(l) + data_record({0, 0x407FF00000000000, packed});  // 0.0, 511.0
  };
  dir.write("in.fld", field7(1) + field7(2));
  dir.write("cards", card({"1"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warn =
      "\n0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN "
      "RECORDS.\n\n";
  EXPECT_EQ(r.out, "0** topbin(in.fld,out.fld,input=cards)\n" + params(7, {1}, false) +
                       prtlab_line(grid(1, 2, 1, 7)) + warn + prtlab_line(grid(2, 2, 1, 7)) +
                       count_lines(2, 2) + end_line(0));
  // Written at density 4: bounds 0 and 511, codes 0 and 65535.
  auto field4 = [](std::int64_t nstep) {
    return label_record(grid(nstep, 2, 1, 4)) +
           data_record({0, 0x407FF00000000000, 0x0000FFFF00000000});
  };
  EXPECT_EQ(dir.read("out.fld"), field4(1) + field4(2));
}

TEST(TopbinRun, DamagedInputStopsAfterTheCompleteChunks) {
  TempDir dir;
  Series s = numbered(6);
  const std::size_t field_bytes = 88;  // 72-byte label record, 16-byte data record
  // Cut inside the data record of the fifth field.
  dir.write("in.fld", s.input.substr(0, 4 * field_bytes + 72 + 10));
  dir.write("out.fld", "OLD CONTENT THAT IS LONGER THAN NOTHING");
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_NE(r.err.find("in.fld"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("record 5"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("AT RECORD 5"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("out.fld"), outputs({2, 4}));
}

TEST(TopbinRun, FieldsLargerThanTheArraysAreRefused) {
  TempDir dir;
  dir.write("cards", card({"2"}));
  // A text record needs 10 words whatever its dimensions, so the reader takes
  // it; the driver refuses to fold 1000 x 1000 values.
  Label labl = grid(1, 1000, 1000, 1);
  labl.kind = "LABL";
  dir.write("in.fld",
            label_record(labl) + data_record(std::vector<std::int64_t>(10, 0x2020202020202020)));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 134);
  EXPECT_NE(r.out.find("ARRAY IS TOO SMALL 65341\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(end_line(-3)), std::string::npos) << r.out;

  // Density 32 packs 300 x 300 values in 2815 words.  The arrays take the
  // first field's size, so such a field is folded and written like any
  // other.  The writer packs at most at density 4, where the zeros take
  // 90000 / 4 words behind the header.
  Label big = grid(1, 300, 300, 32);
  std::vector<std::int64_t> words(2 + 2813, 0);
  dir.write("in.fld", label_record(big) + data_record(words));
  r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(dir.read("out.fld") ==
              label_record(grid(1, 300, 300, 4)) +
                  data_record(std::vector<std::int64_t>(2 + 90000 / 4, 0)));
}

TEST(TopbinRun, RunThatWritesNothingEmptiesTheOutput) {
  TempDir dir;
  Series s = numbered(2);
  dir.write("in.fld", s.input);
  dir.write("out.fld", std::string(500, 'x'));
  dir.write("cards", card({"-3"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out.fld"), "");

  // A shorter result replaces a longer old file completely.
  dir.write("out.fld", std::string(5000, 'x'));
  dir.write("cards", card({"2"}));
  r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out.fld"), outputs({2}));
}

}  // namespace
}  // namespace topbin::e2e
