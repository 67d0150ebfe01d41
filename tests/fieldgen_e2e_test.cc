// The test-data generator: arguments it must refuse without creating a file,
// the framing of a small file it writes, and writes that fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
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

// A write that fails (a file size limit, a full device) is reported with the
// system's reason and leaves whole files only: the old file as it was, or no
// file, and no temporary file beside it.  The size limit's signal is at its
// default action, so fieldgen must ignore it to report the failure at all.
TEST(Fieldgen, AFailedWriteLeavesTheOldFileOrNone) {
  struct Case {
    const char* what;
    std::string target;
    bool old_file;  // out.fld exists before the run
    std::int64_t limit;
    std::string err;
  };
  // Fields of 8 x 8 points take 72 + 4 + 512 + 4 bytes: the limit falls
  // inside the fourth.
  const Case cases[] = {
      {"limit, old file", "out.fld", true, 2000,
       "fieldgen: the output field file out.fld could not be written: File too large; it is "
       "unchanged\n"},
      {"limit, no file", "out.fld", false, 2000,
       "fieldgen: the output field file out.fld could not be written: File too large; no file "
       "was created\n"},
      {"full device", "/dev/full", false, -1,
       "fieldgen: the output field file /dev/full could not be written: No space left on "
       "device\n"},
  };
  const std::string old = "an old file, not a field file\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.old_file) dir.write("out.fld", old);
    const std::vector<std::string> before = dir.entries();
    RunResult r =
        dir.run(fieldgen_exe(), "fieldgen", {c.target, "--grid", "8x8", "--records", "10"},
                /*unprivileged=*/false, c.limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), before);
    if (c.old_file) {
      EXPECT_EQ(dir.read("out.fld"), old);
    }
  }
}

// A target that the user may not write is refused with the reason of the
// failed open, and nothing is written: a read-only file in a directory that
// would allow a rename over it, and a new file in a read-only directory.
// Run as another user, since root may write any file.
TEST(Fieldgen, ATargetThatMayNotBeWrittenIsRefusedWithTheSystemsReason) {
  struct Case {
    const char* what;
    const char* target;
    mode_t dir_mode;  // of the directory "d" that holds the target
    bool old_file;    // the target exists, mode 0444
    std::string err;
  };
  const Case cases[] = {
      {"read-only file", "d/out.fld", 0777, true,
       "fieldgen: the output field file d/out.fld could not be written: Permission denied; it "
       "is unchanged\n"},
      {"read-only directory", "d/out.fld", 0555, false,
       "fieldgen: the output field file d/out.fld could not be written: Permission denied; no "
       "file was created\n"},
  };
  const std::string old = "an old file, not a field file\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string fieldgen = dir.share_program(fieldgen_exe());
    if (const std::string why = dir.other_user_problem(fieldgen); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0700), 0);
    if (c.old_file) {
      dir.write("d/out.fld", old);
      ASSERT_EQ(::chmod(dir.file("d/out.fld").c_str(), 0444), 0);
    }
    ASSERT_EQ(::chmod(dir.file("d").c_str(), c.dir_mode), 0);
    RunResult r = dir.run(fieldgen, "fieldgen", {c.target, "--grid", "8x8", "--records", "2"},
                          /*unprivileged=*/true);
    if (::getuid() != 0 && r.status == 0) GTEST_SKIP() << "this user may write any file";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    const std::vector<std::string> left =
        c.old_file ? std::vector<std::string>{"out.fld"} : std::vector<std::string>{};
    std::vector<std::string> in_d;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("d"))) {
      in_d.push_back(e.path().filename().string());
    }
    EXPECT_EQ(in_d, left);
    if (c.old_file) {
      EXPECT_EQ(dir.read("d/out.fld"), old);
    }
  }
}

}  // namespace
}  // namespace topbin::e2e
