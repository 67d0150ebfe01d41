#include "fieldio/suite/putfld2.h"

#include <gtest/gtest.h>

#include <vector>

#include "fieldio/suite/getfld2.h"
#include "fieldio/suite/nc4to8.h"
#include "fieldio/suite/recget.h"
#include "runtime/coding.h"
#include "runtime/test_support.h"
#include "runtime/unit_table.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

// The search of recget_field with no array of values: whether a field was
// read into ibuf.
bool recget_into(std::int64_t nfl, std::int64_t kind, std::int64_t nstep, std::int64_t name,
                 std::int64_t level, std::span<std::int64_t> ibuf, std::int64_t maxpk) {
  return recget_field(nfl, Request{kind, nstep, name, level}, ibuf, maxpk, {}).ok();
}

TEST(Putfld2, WriteThenReadBackAtEachDensity) {
  struct Case {
    std::int64_t npack;          // in the caller's label
    std::vector<double> values;  // the field
    std::int64_t written_npack;  // in the label on disk
    std::vector<std::int64_t> data;
    std::vector<double> read_back;
  };
  const Case cases[] = {
      // Density 0: every bit pattern as it is, negative zero included.
      {0,
       {1.5, -0.0, 1.0e38},
       0,
       {0x3FF8000000000000, static_cast<std::int64_t>(0x8000000000000000u), 0x47D2CED32A16A1B1},
       {1.5, -0.0, 1.0e38}},
      // Density 1: binary64 values, negative zero stored as zero.
      {1, {1.5, -0.0, 2.0}, 1, {0x3FF8000000000000, 0, 0x4000000000000000}, {1.5, 0.0, 2.0}},
      // Density 2: 31-bit codes, two per word; xmin 0, xmax 2147483647.
      {2,
       {0.0, 2147483647.0, 12345.0},
       2,
       {0, 0x41DFFFFFFFC00000, 0x000000007FFFFFFF, 0x0000303900000000},
       {0.0, 2147483647.0, 12345.0}},
      // Density 3: 21-bit codes, two per word; xmax 2097151.
      {3,
       {2097151.0, 0.0, 7.0},
       3,
       {0, 0x413FFFFF00000000, 0x001FFFFF00000000, 0x0000000700000000},
       {2097151.0, 0.0, 7.0}},
      // Density 4: 16-bit codes, four per word; xmax 65535.
      {4,
       {0.0, 65535.0, 1.0, 2.0, 3.0},
       4,
       {0, 0x40EFFFE000000000, 0x0000FFFF00010002, 0x0003000000000000},
       {0.0, 65535.0, 1.0, 2.0, 3.0}},
      // Density 8 is written at 4.
      {8, {0.0, 65535.0}, 4, {0, 0x40EFFFE000000000, 0x0000FFFF00000000}, {0.0, 65535.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "density " << c.npack);
    const auto n = static_cast<std::int64_t>(c.values.size());
    const std::vector<std::int64_t> label = {nc4to8("GRID"), 10, nc4to8("TEMP"), 1000, n, 1, 0,
                                             c.npack};
    std::vector<std::int64_t> ibuf = label;
    ibuf.resize(8 + 10, -7);
    std::vector<double> g = c.values;

    const std::string path = testing::temp_path("putfld2");
    const runtime::PrintedLines printed;
    printed.capture();
    runtime::open_unit(2, path, runtime::FileKind::binary);
    PackerMessages messages;
    putfld2(2, g, ibuf, 10, messages);
    runtime::close_unit(2);
    printed.release();

    // The caller keeps its label; the data words stay as packed.
    EXPECT_EQ(std::vector<std::int64_t>(ibuf.begin(), ibuf.begin() + 8), label);
    EXPECT_EQ(std::vector<std::int64_t>(
                  ibuf.begin() + 8, ibuf.begin() + 8 + static_cast<std::ptrdiff_t>(c.data.size())),
              c.data);
    EXPECT_EQ(testing::read_file(path).size(), 80 + 8 * c.data.size());

    runtime::open_unit(1, path, runtime::FileKind::binary);
    std::vector<std::int64_t> back(8 + 10, -9);
    bool ok = false;
    ok = recget_into(1, -1, -1, -1, -1, back, 10);
    ASSERT_TRUE(ok);
    std::vector<std::int64_t> written_label = label;
    written_label[7] = c.written_npack;
    EXPECT_EQ(std::vector<std::int64_t>(back.begin(), back.begin() + 8), written_label);
    EXPECT_EQ(std::vector<std::int64_t>(
                  back.begin() + 8, back.begin() + 8 + static_cast<std::ptrdiff_t>(c.data.size())),
              c.data);

    std::vector<double> values(c.values.size(), -5.0);
    getfld2(-1, values, -1, -1, -1, -1, back, 10, ok);
    ASSERT_TRUE(ok);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(coding::bits_of(values[i]), coding::bits_of(c.read_back[i])) << i;
    }
    runtime::close_unit(1);
  }
}

}  // namespace
}  // namespace topbin::fieldio
