// The test-data generator: arguments it must refuse without creating a file,
// and the framing of a small file it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

struct BadArguments {
  std::vector<std::string> options;  // after the output name
  std::string message;               // a part of the standard-error line
};

TEST(Fieldgen, RefusesBadArgumentsAndCreatesNoFile) {
  const BadArguments cases[] = {
      {{"--grid", "abc"}, "--grid abc: not of the form NLONxNLAT"},
      {{"--grid", "8x"}, "--grid 8x: not a whole number"},
      {{"--grid", "x8"}, "--grid x8: not a whole number"},
      {{"--grid", "8x8junk"}, "--grid 8x8junk: not a whole number"},
      {{"--grid", " 8x8"}, "--grid  8x8: not a whole number"},
      {{"--grid", "+8x8"}, "--grid +8x8: not a whole number"},
      {{"--grid", "0x8"}, "--grid 0x8: both sizes must be at least 1"},
      {{"--grid", "8x-2"}, "--grid 8x-2: both sizes must be at least 1"},
      // A data record at density 1 holds at most (2^32 - 1) / 8 words, 3 of
      // them header words.
      {{"--grid", "30000x30000"},
       "--grid 30000x30000: more points than a record can hold (536870908)"},
      {{"--grid", "4294967296x4294967296"}, "more points than a record can hold"},
      {{"--grid", "99999999999999999999x1"}, "not a whole number"},
      {{"--records", "-1"}, "--records -1: must be 0 or more"},
      {{"--records", "ten"}, "--records ten: not a whole number"},
      {{"--records", "5x"}, "--records 5x: not a whole number"},
      {{"--records", ""}, "--records : not a whole number"},
      {{"--records", "9223372036854775807"}, "larger than 2^63 - 1 bytes"},
      {{"--grid", "1x1", "--records", "200000000000000000"}, "larger than 2^63 - 1 bytes"},
      {{"--density", "33"}, "--density 33: must lie in -32..32"},
      {{"--density", "1.5"}, "--density 1.5: not a whole number"},
      {{"--missing", "nan"}, "--missing nan: not a fraction"},
      {{"--missing", "1.5"}, "--missing 1.5: not a fraction"},
      {{"--missing", "-0.1"}, "--missing -0.1: not a fraction"},
      {{"--missing", "0.1x"}, "--missing 0.1x: not a fraction"},
      {{"--missing", " 0.1"}, "--missing  0.1: not a fraction"},
      {{"--density", "4", "--missing", "0.1"}, "--missing 0.1: range packing at --density 4"},
      {{"--missing", "0.5", "--density", "-2"}, "--missing 0.5: range packing at --density -2"},
      {{"--lossy-packing", "--grid"}, "--grid: the option has no value"},
      {{"--seed", "-1"}, "--seed -1: not a whole number"},
      {{"--seed", "18446744073709551616"}, "not a whole number"},
      {{"--name", ""}, "--name : not 1 to 4 printable"},
      {{"--name", "LONGER"}, "--name LONGER: not 1 to 4 printable"},
      {{"--name", "A\tB"}, "not 1 to 4 printable"},
      {{"--bogus", "1"}, "--bogus: unknown option"},
      {{"--records", "2", "--grid"}, "--grid: the option has no value"},
  };
  for (const BadArguments& c : cases) {
    std::vector<std::string> args = {"out.fld"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.message);
    TempDir dir;
    RunResult r = dir.run(fieldgen_exe(), "fieldgen", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("fieldgen: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("out.fld"));
  }
}

TEST(Fieldgen, WritesWholeFieldsWithTheLabelsAsked) {
  TempDir dir;
  RunResult r = dir.run(fieldgen_exe(), "fieldgen",
                        {"out.fld", "--grid", "3x2", "--records", "2", "--density", "1",
                         "--missing", "0", "--seed", "7", "--name", "PS"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = dir.read("out.fld");
  // Per field: the label record, then 6 binary64 values between markers.
  const std::size_t field_bytes = 72 + 4 + 6 * 8 + 4;
  ASSERT_EQ(out.size(), 2 * field_bytes);
  for (std::int64_t step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    Label l = grid(step, 3, 2, 1);
    l.name = "PS  ";
    l.level = 500;
    const std::size_t at = static_cast<std::size_t>(step - 1) * field_bytes;
    EXPECT_EQ(out.substr(at, 72), label_record(l));
    EXPECT_EQ(out.substr(at + 72, 4), marker(48));
    EXPECT_EQ(out.substr(at + field_bytes - 4, 4), marker(48));
  }
}

TEST(Fieldgen, WritesRangePackedFieldsWithMissingPointsOnlyWhenAsked) {
  struct Case {
    std::vector<std::string> options;
    int status;
  };
  const Case cases[] = {
      {{"--density", "4", "--missing", "0.3", "--lossy-packing"}, 0},
      {{"--lossy-packing", "--density", "2", "--missing", "0.3"}, 0},
      {{"--density", "4", "--missing", "1"}, 0},  // all missing packs without loss
      {{"--density", "1", "--missing", "0.3"}, 0},
      {{"--density", "4", "--missing", "0.3"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"out.fld", "--grid", "4x3", "--records", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(args[6] + " " + args[7]);
    TempDir dir;
    RunResult r = dir.run(fieldgen_exe(), "fieldgen", args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(dir.exists("out.fld"), c.status == 0);
  }
}

}  // namespace
}  // namespace topbin::e2e
