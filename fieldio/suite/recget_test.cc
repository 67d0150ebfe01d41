/*
 * Tests the field search on small files built byte by byte: which field a request picks, how
 * levels come back, and how the search ends. The searches go through recget_into, which leaves the
 * outcome in a shared variable for the test to examine before the next search. Outcomes that end
 * the run are tested in death tests, which compare the lines printed as well. The last tests cut a
 * file at every offset and run a corpus of odd files, once taking the fields and once passing over
 * them.
 */
#include "fieldio/suite/recget.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fieldio/format/layout.h"
#include "fieldio/suite/nc4to8.h"
#include "runtime/test_support.h"
#include "runtime/unit_table.h"
#include "runtime/xit.h"
#include "testing/file_image.h"
#include "testing/odd_files.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

// The search of recget_field with no array of values: whether a field was
// read into ibuf.
// What the last recget_into met: ok and the field read, or the end or the
// damage and the field concerned.
struct Verdict {
  runtime::Code code = runtime::Code::ok;
  std::int64_t field = 0;
};
// Overwritten by each recget_into, so a test has to look at it before it searches again. A search
// inside EXPECT_EXIT runs in a child process and leaves this copy as it was.
Verdict last_verdict;

// The empty span passed for g leaves no room for reals, so the data words stay in ibuf, where the
// tests compare them bit for bit.
bool recget_into(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
                 std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk) {
  const runtime::Result<FieldRead> read =
      recget_field(nfl, Request{kind, nstep, name, level}, ibuf, maxpk, {});
  // The field number sits in the value on success and in the status otherwise. Both count from 1:
  // the first field read gives 1, and so does the end of an empty file.
  last_verdict = read.ok() ? Verdict{runtime::Code::ok, read->field}
                           : Verdict{read.status().code(), read.status().number()};
  return read.ok();
}

using runtime::Code;
using testing::FileImage;

constexpr std::int64_t kUnit = 1;

// The 80 characters of the "LABL" record of the search file.
const std::string kLablText =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!\"#$%&'()*+,-./:;<";

// Writes text as one record between two length markers. It steps by whole words, so the length
// must be a multiple of 8; a shorter last piece would make the iterator offset negative. At i = 0
// the reverse iterators run from character 7 back to character 0, so "ABCDEFGH" goes out as
// "HGFEDCBA" and is expected in ibuf as 0x4847464544434241, with 'A' in the lowest byte.
FileImage& text_record(FileImage& image, const std::string& text) {
  image.marker(static_cast<std::uint32_t>(text.size()));
  for (std::size_t i = 0; i < text.size(); i += 8) {
    // File form: the eight characters in reverse order.
    image.raw(std::string(text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - i - 8),
                          text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - i)));
  }
  return image.marker(static_cast<std::uint32_t>(text.size()));
}

// Five fields; the first data word of each names it (11, 21, ...).
std::string search_file() {
  FileImage image;
  // Field 1: its data record holds one word more than the label needs.
  image.label("GRID", 1, "TEMP", 100, 2, 1, 0, 0).record({11, 12, 13});
  // Level 4294967295 is 2^32 - 1 and is expected back as -1; 4294967296 in field 4 comes back as
  // 0, and 2147483647 in field 3 stays as it is. These are the low 32 bits of the level taken as a
  // signed number.
  image.label("GRID", 5, "WIND", 4294967295, 1, 1, 0, 0).record({21});
  // The dimensions are zero, yet the record carries 80 characters, that is ten words. It is the
  // longest data record here and sets the smallest room that reads the whole file.
  image.label("LABL", 5, "INFO", 2147483647, 0, 0, 0, 1);
  text_record(image, kLablText);
  // Like field 1, this data record is one word longer than its 1 by 1 label needs.
  image.label("SPEC", 7, "TEMP", 4294967296, 1, 1, 0, 0).record({41, 42});
  image.label("  -1", 9, "TEMP", 3, 1, 1, 0, 0).record({51});
  const std::string path = testing::temp_path("search");
  testing::write_file(path, image.bytes());
  return path;
}

struct Found {
  bool ok;
  std::array<std::int64_t, 8> label;
  std::int64_t first_data;
};

// The negative unit rewinds before each search, so the cases do not depend on their order. The
// label and first_data mean something only when ok is true; otherwise the buffer need not hold a
// matching field.
Found search(std::int64_t kind, std::int64_t nstep, std::int64_t name, std::int64_t level) {
  std::vector<std::int64_t> ibuf(8 + 20, -99);
  bool ok = false;
  ok = recget_into(-kUnit, kind, nstep, name, level, ibuf, 20);
  Found f{ok, {}, ibuf[8]};
  std::copy_n(ibuf.begin(), 8, f.label.begin());
  return f;
}

// Each case expects the first field in file order that satisfies the request. For GRID, step 5 and
// name NEXT that is field 1 (11), although its step is 1, because NEXT drops the step; the same
// step with name "  -1" gives field 2 (21). For step 7 and TEMP, field 1 has the name but the
// wrong step, so the search goes on to field 4 (41). As a name "  -1" matches anything, but as a
// kind it matches only field 5, which spells it out.
TEST(Recget, SearchTable) {
  const std::string path = search_file();
  runtime::open_unit(kUnit, path, runtime::FileKind::binary);
  const std::int64_t grid = nc4to8("GRID"), spectral = nc4to8("SPEC"), minus1 = nc4to8("  -1");
  const std::int64_t next = nc4to8("NEXT"), temp = nc4to8("TEMP"), wind = nc4to8("WIND");
  struct Case {
    const char* what;
    std::int64_t kind, nstep, name, level;
    std::int64_t first_data;  // 0: not found
  };
  const Case cases[] = {
      {"all open", -1, -1, -1, -1, 11},
      {"NEXT ignores the step", grid, 5, next, -1, 11},
      {"NEXT still needs the kind", spectral, 5, next, -1, 41},
      {"name 0 ignores the step", -1, 7, 0, 100, 11},
      {"name '  -1' with a step", -1, 5, minus1, -1, 21},
      {"name and step", -1, 7, temp, -1, 41},
      {"kind and name", grid, -1, wind, -1, 21},
      {"step picks the text record", nc4to8("LABL"), 5, -1, -1, 0x4847464544434241},
      {"level 2147483647 unchanged", -1, -1, -1, 2147483647, 0x4847464544434241},
      {"level 4294967296 folds to 0", -1, -1, -1, 0, 41},
      {"kind '  -1' is a plain word", minus1, -1, -1, -1, 51},
      {"step and level", -1, 1, -1, 100, 11},
      {"level mismatch", -1, 1, -1, 101, 0},
      {"kind mismatch", spectral, -1, wind, -1, 0},
      {"step mismatch", grid, 6, -1, -1, 0},
  };
  for (const Case& c : cases) {
    const Found f = search(c.kind, c.nstep, c.name, c.level);
    // Zero can stand for "not found" only because no field of the search file begins with a zero
    // data word; a new field must keep to that.
    EXPECT_EQ(f.ok, c.first_data != 0) << c.what;
    if (c.first_data != 0) {
      EXPECT_EQ(f.first_data, c.first_data) << c.what;
    }
  }
  runtime::close_unit(kUnit);
}

TEST(Recget, AllOpenReturnsEveryFieldInOrderWithLevelsFolded) {
  const std::string path = search_file();
  runtime::open_unit(kUnit, path, runtime::FileKind::binary);
  struct Expected {
    const char* kind;
    std::int64_t nstep;
    const char* name;
    std::int64_t level, first_data;
  };
  const Expected expected[] = {
      {"GRID", 1, "TEMP", 100, 11},
      {"GRID", 5, "WIND", -1, 21},
      {"LABL", 5, "INFO", 2147483647, 0x4847464544434241},
      {"SPEC", 7, "TEMP", 0, 41},
      {"  -1", 9, "TEMP", 3, 51},
  };
  // Room for exactly ten words, which the text record fills.
  std::vector<std::int64_t> ibuf(8 + 10);
  bool ok = false;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    // The positive unit does not rewind, so each search continues behind the field read by the one
    // before it.
    ok = recget_into(kUnit, -1, -1, -1, -1, ibuf, 10);
    ASSERT_TRUE(ok) << i;
    EXPECT_EQ(ibuf[0], nc4to8(e.kind));
    EXPECT_EQ(ibuf[1], e.nstep);
    EXPECT_EQ(ibuf[2], nc4to8(e.name));
    EXPECT_EQ(ibuf[3], e.level);
    EXPECT_EQ(ibuf[8], e.first_data);
    EXPECT_EQ(last_verdict.code, Code::ok);
    EXPECT_EQ(last_verdict.field, static_cast<std::int64_t>(i + 1));
  }
  // The "LABL" text words read in memory order as the 80 characters.
  ok = recget_into(-kUnit, nc4to8("LABL"), -1, -1, -1, ibuf, 10);
  ASSERT_TRUE(ok);
  std::string text;
  for (std::size_t w = 8; w < 18; ++w) {
    for (int b = 0; b < 8; ++b) {
      // The lowest byte is taken first, so 0x4847464544434241 yields 'A', then 'B', up to 'H'.
      text.push_back(static_cast<char>((static_cast<std::uint64_t>(ibuf[w]) >> (8 * b)) & 0xFF));
    }
  }
  EXPECT_EQ(text, kLablText);
  // Past the last field: a clean end, reported as field 6 after a rewind.
  ok = recget_into(-kUnit, nc4to8("XXXX"), -1, -1, -1, ibuf, 10);
  EXPECT_FALSE(ok);
  EXPECT_EQ(last_verdict.code, Code::end);
  EXPECT_EQ(last_verdict.field, 6);
  runtime::close_unit(kUnit);
}

// A file of no bytes counts as an end at field 1, not as damage. The buffer has just the 8 words
// required and the room is 0, the smallest call that is allowed.
TEST(Recget, EmptyFileIsACleanEnd) {
  const std::string path = testing::temp_path("empty");
  testing::write_file(path, {});
  runtime::open_unit(kUnit, path, runtime::FileKind::binary);
  std::vector<std::int64_t> ibuf(8, 5);
  bool ok = true;
  ok = recget_into(kUnit, -1, -1, -1, -1, ibuf, 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(last_verdict.code, Code::end);
  EXPECT_EQ(last_verdict.field, 1);
  runtime::close_unit(kUnit);
}

// Density 99 stands in a label that the request does not choose. Its data record is passed over
// without the label being sized, so the search still reaches GOOD; a chosen label with such a
// density stops the run, as a death test below shows.
TEST(Recget, OutOfRangeDensityInASkippedFieldDoesNoHarm) {
  FileImage image;
  image.label("GRID", 1, "BADD", 0, 1, 1, 0, 99).record({1});
  image.label("GRID", 2, "GOOD", 0, 1, 1, 0, 1).record({2});
  const std::string path = testing::temp_path("baddensity");
  testing::write_file(path, image.bytes());
  runtime::open_unit(kUnit, path, runtime::FileKind::binary);
  std::vector<std::int64_t> ibuf(9);
  bool ok = false;
  ok = recget_into(kUnit, -1, -1, nc4to8("GOOD"), -1, ibuf, 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ibuf[8], 2);
  runtime::close_unit(kUnit);
}

TEST(Recget, LabelRecordLongerThanEightWordsIsLegal) {
  FileImage image;
  // 72 bytes are nine words: the eight of a label and an extra 99. Kind and name are written in
  // file form, so "    DIRG" is GRID with its padding blanks. The extra word must not spill into
  // the data, hence the check that ibuf[8] is 31.
  image.marker(72);
  image.raw("    DIRG").word(3).raw("    PMET").word(0).word(1).word(1).word(0).word(0).word(99);
  image.marker(72).record({31});
  const std::string path = testing::temp_path("longlabel");
  testing::write_file(path, image.bytes());
  runtime::open_unit(kUnit, path, runtime::FileKind::binary);
  std::vector<std::int64_t> ibuf(9);
  bool ok = false;
  ok = recget_into(kUnit, nc4to8("GRID"), 3, nc4to8("TEMP"), 0, ibuf, 1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ibuf[8], 31);
  runtime::close_unit(kUnit);
}

// The field needs four data words. Room for four succeeds and fills the last word of the buffer;
// room for three is refused, whether maxpk or the buffer sets the limit, and the same 3 is printed
// both times.
TEST(RecgetDeathTest, CapacityExactlyFitsOneMoreWordIsRefused) {
  FileImage image;
  image.label("GRID", 12, "TEMP", -5, 4, 1, 0, 0).record({1, 2, 3, 4});
  const std::string path = testing::temp_path("capacity");
  testing::write_file(path, image.bytes());
  runtime::open_unit(kUnit, path, runtime::FileKind::binary);
  std::vector<std::int64_t> ibuf(8 + 4);
  bool ok = false;
  ok = recget_into(-kUnit, -1, -1, -1, -1, ibuf, 4);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ibuf[11], 4);
  runtime::close_unit(kUnit);

  struct Case {
    std::size_t buffer_words;
    std::int64_t maxpk;
    const char* line;
  };
  const Case cases[] = {
      {8 + 4, 3,
       "0GRID        12  TEMP    -5     4     1     0     0      BUFFER IS TOO SMALL     3"},
      // maxpk beyond the buffer: the buffer's real room counts.
      {8 + 3, 100,
       "0GRID        12  TEMP    -5     4     1     0     0      BUFFER IS TOO SMALL     3"},
  };
  for (const Case& c : cases) {
    const runtime::PrintedLines printed;
    std::vector<std::int64_t> small(c.buffer_words);
    // The block runs in a child process, which is why it opens the unit itself: the unit was
    // closed above, and nothing the child opens is left behind for the next case. The printed
    // lines are examined afterwards in the parent.
    EXPECT_EXIT(
        {
          printed.capture();
          runtime::open_unit(kUnit, path, runtime::FileKind::binary);
          ok = recget_into(kUnit, -1, -1, -1, -1, small, c.maxpk);
        },
        ::testing::ExitedWithCode(134), "");
    const auto lines = printed.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(lines[1], runtime::termination_line("RECGET", -1));
  }
}

// The open request chooses the only label, which then has to be sized, so density 33 ends the run
// under the name LBLCHK instead of coming back as a verdict.
TEST(RecgetDeathTest, ChosenLabelWithBadDensityStopsInLblchk) {
  FileImage image;
  image.label("GRID", 1, "BADD", 0, 1, 1, 0, 33).record({1});
  const std::string path = testing::temp_path("baddensity");
  testing::write_file(path, image.bytes());
  const runtime::PrintedLines printed;
  std::vector<std::int64_t> ibuf(9);
  EXPECT_EXIT(
      {
        printed.capture();
        runtime::open_unit(kUnit, path, runtime::FileKind::binary);
        static_cast<void>(recget_into(kUnit, -1, -1, -1, -1, ibuf, 1));
      },
      ::testing::ExitedWithCode(134), "");
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " GRID         1  BADD     0     1     1     0    33");
  EXPECT_EQ(lines[1], runtime::termination_line("LBLCHK", -1));
}

// Two fields of 96 bytes each: label record (72) and a 2-word data record (24).
FileImage two_fields() {
  FileImage image;
  image.label("GRID", 1, "TEMP", 0, 2, 1, 0, 0).record({11, 12});
  image.label("GRID", 2, "TEMP", 0, 2, 1, 0, 0).record({21, 22});
  return image;
}

struct Outcome {
  std::int64_t fields_read;
  Verdict report;
};

// Reads fields with an open request until ok is false (or with a request
// that matches nothing, so that every data record is skipped).
Outcome read_all(const testing::Bytes& bytes, bool skip_everything) {
  const std::string path = testing::temp_path("damage");
  testing::write_file(path, bytes);
  runtime::open_unit(kUnit, path, runtime::FileKind::binary);
  std::vector<std::int64_t> ibuf(8 + 2);
  bool ok = true;
  std::int64_t fields = 0;
  const std::int64_t name = skip_everything ? nc4to8("NONE") : -1;
  // Ten rounds are more than the two fields these files can hold, so the loop ends even if a
  // search kept succeeding without moving on. Otherwise the last call is the one that failed, and
  // last_verdict describes where reading stopped.
  for (int guard = 0; guard < 10; ++guard) {
    ok = recget_into(kUnit, -1, -1, name, -1, ibuf, 2);
    if (!ok) break;
    ++fields;
  }
  runtime::close_unit(kUnit);
  return {fields, last_verdict};
}

// A cut is clean only at 0, 96 and 192 bytes. At 96 the end is reported as field 2 after one field
// read; at 100 the cut falls inside the second label record, so one field is still read but field
// 2 is damaged. Passing over the fields reads none, yet must report the same field and code, so a
// data record that is skipped has to be checked for completeness too.
TEST(Recget, CutAtEveryOffsetIsDamageExceptAtFieldBoundaries) {
  const testing::Bytes whole = two_fields().bytes();
  ASSERT_EQ(whole.size(), 192u);
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    const testing::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const bool boundary = size % 96 == 0;
    // The field where the cut falls, or the one after the last whole field.
    const std::int64_t field = static_cast<std::int64_t>(size / 96) + 1;
    for (bool skip : {false, true}) {
      const Outcome o = read_all(cut, skip);
      SCOPED_TRACE(::testing::Message() << "size " << size << " skip " << skip);
      EXPECT_EQ(o.fields_read, skip ? 0 : field - 1);
      EXPECT_EQ(o.report.code, boundary ? Code::end : Code::damaged);
      EXPECT_EQ(o.report.field, field);
    }
  }
}

Code code_of(testing::Stop stop) {
  switch (stop) {
    case testing::Stop::end:
      return Code::end;
    case testing::Stop::damaged:
      return Code::damaged;
    case testing::Stop::too_large:
      return Code::too_large;
    case testing::Stop::bad_density:
      return Code::bad_density;
    case testing::Stop::bad_dimensions:
      return Code::bad_dimensions;
  }
  // Reached only by a value outside the cases above.
  return Code::ok;
}

// The corpus of odd files read through the unit by the search, with a
// record buffer sized as the programs size theirs: taking every field, the
// search stops where the corpus says (a refused label stops the run, which
// the programs' runs over the corpus show); matching none, it passes over
// every field without sizing its label, so that only damage to the framing
// and the end stop it.
TEST(Recget, TheOddFilesCorpusStopsWhereItSays) {
  const testing::TempDir dir("recget_odd_files");
  std::string error;
  ASSERT_TRUE(testing::write_odd_files(dir.path(), error)) << error;
  for (const testing::OddFile& f : testing::odd_files()) {
    const bool refused = f.stop != testing::Stop::end && f.stop != testing::Stop::damaged;
    for (bool skip : {false, true}) {
      // Taking every field of such a file would end the test process, so only the pass that skips
      // them is run.
      if (refused && !skip) continue;
      SCOPED_TRACE(f.name + (skip ? ", passing over every field" : ", taking every field"));
      runtime::open_unit(kUnit, dir.file(f.name), runtime::FileKind::binary);
      // The room is measured before the search and with no rewind in between. The count below
      // still includes the first field, so the measuring has to leave the reader in front of it.
      const std::int64_t room = first_field_room(runtime::binary_reader(kUnit));
      std::vector<std::int64_t> ibuf(static_cast<std::size_t>(kLabelWords + room));
      const std::int64_t name = skip ? nc4to8("NONE") : -1;
      std::int64_t fields = 0;
      while (recget_into(kUnit, -1, -1, name, -1, ibuf, room)) ++fields;
      runtime::close_unit(kUnit);
      // The corpus names the field where reading stops, so a pass that takes every field has read
      // one fewer: a stop at field 3 means two fields read.
      const std::int64_t field = skip ? testing::passed_over_field(f, false) : f.field;
      EXPECT_EQ(last_verdict.code, code_of(skip ? testing::passed_over_stop(f, false) : f.stop));
      EXPECT_EQ(last_verdict.field, field);
      EXPECT_EQ(fields, skip ? 0 : field - 1);
    }
  }
}

}  // namespace
}  // namespace topbin::fieldio
