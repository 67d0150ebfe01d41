// Output writes that fail part-way: the real binary runs under a file size
// limit (SIGXFSZ ignored, so the write fails with EFBIG), which falls inside
// a label or a data record of the first or of a later field.  The output
// must end after the last whole field, never inside a record.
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

}  // namespace
}  // namespace topbin::e2e
