#include "fieldio/suite/getfld2.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/coding.h"
#include "runtime/test_support.h"
#include "runtime/unit_table.h"
#include "runtime/xit.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using testing::FileImage;

TEST(Getfld2, ReadsHandBuiltRecordsOfReadOnlyDensities) {
  // xmin 0 and xmax = the largest code: every code decodes to itself.
  struct Case {
    std::int64_t npack;
    double xmax;
    std::int64_t code_word;
    std::vector<double> values;
  };
  const Case cases[] = {
      // 12-bit codes, two per half: c1<<44 | c2<<32 | c3<<12 | c4.
      {5, 4095.0, 0x00001FFF00002003, {1, 4095, 2, 3}},
      // 8-bit codes, four per half.
      {8, 255.0, 0x00010203040506FF, {0, 1, 2, 3, 4, 5, 6, 255}},
      // 4-bit codes, eight per half (13 packs like 16).
      {13, 15.0, 0x0123456789ABCDEF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // 2-bit codes, sixteen per half.
      {-32, 3.0, 0x1B1B1B1BE4E4E4E4, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,
                                      3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<std::int64_t>(c.values.size());
    FileImage image;
    image.label("GRID", 1, "TEMP", 0, n, 1, 0, c.npack)
        .record({0, coding::bits_of(c.xmax), c.code_word});
    const std::string path = testing::temp_path("getfld2");
    testing::write_file(path, image.bytes());
    runtime::open_unit(1, path, runtime::FileKind::binary);
    std::vector<std::int64_t> ibuf(8 + 3);
    std::vector<double> g(c.values.size() + 1, -1.0);
    bool ok = false;
    getfld2(1, g, -1, -1, -1, -1, ibuf, 3, ok);
    ASSERT_TRUE(ok) << c.npack;
    EXPECT_EQ(std::vector<double>(g.begin(), g.end() - 1), c.values) << c.npack;
    EXPECT_EQ(g.back(), -1.0) << c.npack;
    // No field left: ok false and the array untouched.
    std::fill(g.begin(), g.end(), 42.0);
    getfld2(1, g, -1, -1, -1, -1, ibuf, 3, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(g.front(), 42.0);
    runtime::close_unit(1);
  }
}

// Plain reals go straight into g with negative zeros read as 0.0; the data
// words behind the label are then left alone.  Text records, and fields
// larger than g (refused below), are still read behind the label.
TEST(Getfld2, PlainRealsGoStraightToTheArrayWithNegativeZerosAsZero) {
  const std::int64_t negative_zero = coding::bits_of(-0.0);
  FileImage image;
  image.label("GRID", 1, "TEMP", 0, 4, 1, 0, 1)
      .record({coding::bits_of(2.5), negative_zero, coding::bits_of(-7.0), negative_zero})
      .label("GRID", 2, "TEMP", 0, 2, 1, 0, -1)
      .record({coding::bits_of(1.0E38), coding::bits_of(-1.0)})
      .label("CHAR", 3, "TEXT", 0, 1, 1, 0, 1)
      .raw("ABCDEFGH");
  // The text record's data: marker 8, the 8 bytes, marker 8.
  testing::Bytes bytes = image.bytes();
  const testing::Bytes eight = {8, 0, 0, 0};
  bytes.insert(bytes.end() - 8, eight.begin(), eight.end());
  bytes.insert(bytes.end(), eight.begin(), eight.end());
  const std::string path = testing::temp_path("getfld2_plain");
  testing::write_file(path, bytes);
  runtime::open_unit(1, path, runtime::FileKind::binary);

  std::vector<std::int64_t> ibuf(8 + 4, 99);
  std::vector<double> g(5, -1.0);
  bool ok = false;
  getfld2(1, g, -1, -1, -1, -1, ibuf, 4, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(coding::bits_of(g[0]), coding::bits_of(2.5));
  EXPECT_EQ(coding::bits_of(g[1]), 0);
  EXPECT_EQ(coding::bits_of(g[2]), coding::bits_of(-7.0));
  EXPECT_EQ(coding::bits_of(g[3]), 0);
  EXPECT_EQ(g[4], -1.0);
  EXPECT_EQ(ibuf[1], 1);
  EXPECT_EQ(std::vector<std::int64_t>(ibuf.begin() + 8, ibuf.end()),
            std::vector<std::int64_t>(4, 99));

  getfld2(1, g, -1, -1, -1, -1, ibuf, 4, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ibuf[1], 2);
  EXPECT_EQ(g[0], 1.0E38);
  EXPECT_EQ(g[1], -1.0);
  EXPECT_EQ(coding::bits_of(g[2]), coding::bits_of(-7.0)) << "only nwds values are stored";

  getfld2(1, g, -1, -1, -1, -1, ibuf, 4, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ibuf[1], 3);
  // The text word in memory form, behind the label and in g.
  EXPECT_EQ(ibuf[8], coding::load_word(reinterpret_cast<const unsigned char*>("HGFEDCBA")));
  EXPECT_EQ(coding::bits_of(g[0]), ibuf[8]);
  runtime::close_unit(1);
}

TEST(Getfld2DeathTest, FieldLargerThanTheArrayIsRefused) {
  FileImage image;
  image.label("GRID", 77, "TEMP", 500, 3, 1, 0, 0).record({1, 2, 3});
  const std::string path = testing::temp_path("getfld2_small");
  testing::write_file(path, image.bytes());
  const runtime::PrintedLines printed;
  std::vector<std::int64_t> ibuf(8 + 3);
  std::vector<double> g(2);
  bool ok = false;
  EXPECT_EXIT(
      {
        printed.capture();
        runtime::open_unit(1, path, runtime::FileKind::binary);
        getfld2(1, g, -1, -1, -1, -1, ibuf, 3, ok);
      },
      ::testing::ExitedWithCode(134), "");
  const auto lines = printed.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "0GRID        77  TEMP   500     3     1     0     0      ARRAY IS TOO SMALL     2");
  EXPECT_EQ(lines[1], runtime::termination_line("GETFLD2", -1));
}

}  // namespace
}  // namespace topbin::fieldio
