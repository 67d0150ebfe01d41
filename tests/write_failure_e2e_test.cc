// Output writes that fail part-way: the real binary runs under a file size
// limit (SIGXFSZ ignored, so the write fails with EFBIG), which falls inside
// a label or a data record of the first or of a later field.  The output
// must end after the last whole field, never inside a record.  On records
// large enough to be read on two threads, where the helper thread writes
// each field while the next records are read, the run on all CPUs must
// stop exactly as the run on one CPU.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

constexpr std::int64_t kLon = 8;
constexpr std::int64_t kLat = 8;
constexpr std::int64_t kRecords = 4;
// A label record (8 words and two markers) and a data record of kLon * kLat
// binary64 values at density 1.
constexpr std::int64_t kLabelBytes = 4 + 8 * 8 + 4;
constexpr std::int64_t kFieldBytes = kLabelBytes + 4 + 8 * kLon * kLat + 4;

Label label_of(std::int64_t step) { return grid(step, kLon, kLat, 1); }

std::vector<double> values_of(std::int64_t step) {
  std::vector<double> v;
  for (std::int64_t i = 0; i < kLon * kLat; ++i) {
    v.push_back(100.0 * static_cast<double>(step) + 0.5 * static_cast<double>(i));
  }
  return v;
}

// The first `n` fields of the input; with chunks of one record the output
// repeats them exactly.
std::string fields(std::int64_t n) {
  std::string s;
  for (std::int64_t step = 1; step <= n; ++step) s += field1(label_of(step), values_of(step));
  return s;
}

std::string stop_line(std::int64_t n) { return termination_line("RECPUT", n) + "\n"; }

struct LimitCase {
  const char* what;
  std::int64_t limit;      // bytes the output file may reach
  std::int64_t status;     // RECPUT -1: label record, -2: data record
  std::int64_t kept;       // whole fields the output holds afterwards
  const char* holds_text;  // the end of the standard-error reason
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }

class WriteFailure : public ::testing::TestWithParam<LimitCase> {};

TEST_P(WriteFailure, OutputEndsAfterTheLastWholeField) {
  const LimitCase& c = GetParam();
  TempDir dir;
  dir.write("in.fld", fields(kRecords));
  dir.write("cards", card({"1"}));
  // An old output longer than anything this run gets to write.
  dir.write("out.fld", std::string(static_cast<std::size_t>(kRecords * kFieldBytes + 100), 'z'));

  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"},
                        /*unprivileged=*/false, c.limit);
  EXPECT_EQ(r.status, 134);
  EXPECT_TRUE(r.out.ends_with(stop_line(c.status))) << r.out;
  EXPECT_EQ(r.err, "topbin: RECPUT " + std::to_string(c.status) +
                       ": the output field file out.fld could not be written: File too large; " +
                       c.holds_text + "\n");
  const std::string out = dir.read("out.fld");
  EXPECT_EQ(out.size(), static_cast<std::size_t>(c.kept * kFieldBytes));
  EXPECT_EQ(out, fields(c.kept));
  if (c.kept > 0) {
    // Another program of the suite reads the file to its clean end.
    RunResult info = dir.run(fldinfo_exe(), "fldinfo", {"out.fld"});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WriteFailure,
    ::testing::Values(LimitCase{"FirstLabel", 40, -1, 0, "it is left empty"},
                      LimitCase{"FirstLabelNoByte", 0, -1, 0, "it is left empty"},
                      LimitCase{"FirstData", kLabelBytes + 100, -2, 0, "it is left empty"},
                      LimitCase{"FirstDataNoByte", kLabelBytes, -2, 0, "it is left empty"},
                      LimitCase{"SecondData", kFieldBytes + kLabelBytes + 2, -2, 1,
                                "it holds the 1 field written before"},
                      LimitCase{"ThirdLabel", 2 * kFieldBytes + 30, -1, 2,
                                "it holds the 2 fields written before"},
                      LimitCase{"ThirdLabelAtFieldEnd", 2 * kFieldBytes, -1, 2,
                                "it holds the 2 fields written before"},
                      LimitCase{"ThirdDataMarker", 2 * kFieldBytes + kLabelBytes + 3, -2, 2,
                                "it holds the 2 fields written before"},
                      LimitCase{"FourthData", 3 * kFieldBytes + kFieldBytes - 5, -2, 3,
                                "it holds the 3 fields written before"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.what); });

// A write that fails on an output written by the helper thread.  The limit
// falls `offset` bytes into field `field` (from 1) of the output; the fields
// of one run all have one size, taken from a run without a limit.
struct LargeCase {
  const char* what;
  const char* density;  // of the generated input, and so of the output
  const char* output;   // the output field file
  std::int64_t field;
  std::int64_t offset;  // -1: no limit (a device that refuses the write)
  std::int64_t status;  // RECPUT -1: label record, -2: data record
  // When > 0, the input ends inside the data record of this record (from
  // 1), after the chunk of the failing field: the write is reported first.
  std::int64_t cut_in_record = 0;
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.what; }

class WriteFailureOnTwoThreads : public ::testing::TestWithParam<LargeCase> {};

TEST_P(WriteFailureOnTwoThreads, StopsAsTheRunOnOneCpu) {
  const LargeCase& c = GetParam();
  if (available_cpus() < 2) {
    GTEST_SKIP() << "one CPU only: the two-thread run cannot be compared here";
  }
  TempDir dir;
  // 60 records of 128 x 64 values in chunks of 3: 20 fields.
  const RunResult made =
      dir.run(fieldgen_exe(), "fieldgen",
              {"in.fld", "--grid", "128x64", "--records", "60", "--density", c.density});
  ASSERT_EQ(made.status, 0) << made.err;
  if (c.cut_in_record > 0) {
    // Density 1: a label record, then 8 bytes of markers and 8 a value.
    const std::int64_t input_field = kLabelBytes + 8 + 8 * 128 * 64;
    std::string input = dir.read("in.fld");
    input.resize(static_cast<std::size_t>((c.cut_in_record - 1) * input_field + kLabelBytes + 800));
    dir.write("in.fld", input);
  }
  dir.write("cards", card({"3"}));
  const std::vector<std::string> args{"in.fld", c.output, "cards"};

  const RunResult whole =
      dir.run(topbin_exe(), "topbin", {"in.fld", "full.fld", "cards"}, false, -1, Cpus::one);
  const std::string full = dir.read("full.fld");
  // Whole chunks only: those before a cut input.
  const std::int64_t written = c.cut_in_record > 0 ? (c.cut_in_record - 1) / 3 : 20;
  ASSERT_EQ(whole.status, c.cut_in_record > 0 ? 134 : 0) << whole.err;
  ASSERT_EQ(full.size() % static_cast<std::size_t>(written), 0u);
  const std::int64_t field_bytes = static_cast<std::int64_t>(full.size()) / written;
  const std::int64_t limit = c.offset < 0 ? -1 : (c.field - 1) * field_bytes + c.offset;
  const bool regular = std::string(c.output) == "out.fld";

  // Each run starts from an old output longer than anything it writes.
  const std::string old_output(full.size() + 100, 'z');
  if (regular) dir.write("out.fld", old_output);
  const RunResult one = dir.run(topbin_exe(), "topbin", args, false, limit, Cpus::one);
  EXPECT_EQ(one.status, 134);
  EXPECT_TRUE(one.out.ends_with(stop_line(c.status))) << one.out;
  const std::int64_t kept = c.field - 1;
  std::string holds = kept == 0
                          ? "it is left empty"
                          : "it holds the " + std::to_string(kept) +
                                (kept == 1 ? " field written before" : " fields written before");
  if (regular) {
    EXPECT_EQ(one.err, "topbin: RECPUT " + std::to_string(c.status) +
                           ": the output field file out.fld could not be written: File too "
                           "large; " +
                           holds + "\n");
    EXPECT_TRUE(dir.read("out.fld") == full.substr(0, static_cast<std::size_t>(kept * field_bytes)))
        << "the one-CPU run's output is not its first " << kept << " whole fields";
  }
  const std::string one_output = regular ? dir.read("out.fld") : "";

  // A race shows in some runs only.
  for (int run = 0; run < 2; ++run) {
    if (regular) dir.write("out.fld", old_output);
    const RunResult two = dir.run(topbin_exe(), "topbin", args, false, limit, Cpus::all);
    EXPECT_EQ(two.status, one.status) << "run " << run;
    EXPECT_EQ(two.out, one.out) << "run " << run;
    EXPECT_EQ(two.err, one.err) << "run " << run;
    if (regular) {
      EXPECT_TRUE(dir.read("out.fld") == one_output) << "run " << run;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WriteFailureOnTwoThreads,
    ::testing::Values(LargeCase{"FirstLabel", "1", "out.fld", 1, 30, -1},
                      LargeCase{"FirstData", "1", "out.fld", 1, kLabelBytes + 5000, -2},
                      LargeCase{"SecondLabelAtFieldEnd", "1", "out.fld", 2, 0, -1},
                      LargeCase{"SeventhData", "1", "out.fld", 7, kLabelBytes + 40000, -2},
                      LargeCase{"SeventhDataBeforeACutInput", "1", "out.fld", 7,
                                kLabelBytes + 40000, -2, 23},
                      LargeCase{"EighthLabelBeforeACutInput", "1", "out.fld", 8, 10, -1, 25},
                      LargeCase{"TwelfthDataMarker", "1", "out.fld", 12, kLabelBytes + 2, -2},
                      LargeCase{"LastData", "1", "out.fld", 20, kLabelBytes + 8, -2},
                      LargeCase{"PackedFifthData", "4", "out.fld", 5, kLabelBytes + 100, -2},
                      LargeCase{"PackedNinthLabel", "4", "out.fld", 9, 50, -1},
                      LargeCase{"FullDevice", "1", "/dev/full", 1, -1, -1}),
    [](const ::testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace topbin::e2e
