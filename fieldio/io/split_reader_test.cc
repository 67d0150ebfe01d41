#include "fieldio/io/split_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fieldio/format/layout.h"
#include "fieldio/suite/getfld2.h"
#include "runtime/unit_table.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

constexpr std::int64_t kPoints = 64 * 64;

// Field `step` of 64 x 64 values at `density` (0 or 1: plain values).
std::string plain_field(std::int64_t step, std::int64_t density) {
  return testing::field1(testing::grid(step, 64, 64, density),
                         std::vector<double>(kPoints, static_cast<double>(step)));
}

// Fields are taken in batches as long as they frame; the unit is handed
// back to the one-thread reader at the first field not taken, and counts
// every field taken.
TEST(SplitReader, TakesFramedFieldsAndHandsTheUnitBackAtTheFirstNotTaken) {
  // Field 4 is at density 0, which is left to the one-thread reader.
  const std::string path = testing::temp_path("split_reader");
  testing::write_text(path, plain_field(1, 1) + plain_field(2, 1) + plain_field(3, 1) +
                                plain_field(4, 0) + plain_field(5, 1));
  runtime::open_unit(1, path, runtime::FileKind::binary);
  SplitReader reader(1, 2, kPoints, kMaxValues);
  ASSERT_TRUE(reader.usable());
  FieldBatch batch;
  std::vector<std::int64_t> label(kLabelWords, 0);

  // Two asked, two framed and taken: the reader keeps the unit.
  ASSERT_EQ(reader.frame(2, batch), 2);
  EXPECT_EQ(batch.labels[1][1], 2);
  ASSERT_TRUE(reader.take(batch, 2, label).ok());
  EXPECT_EQ(label[1], 2);
  EXPECT_EQ(runtime::record_count(1), 4);

  // Three asked, field 3 framed, field 4 not: field 3 taken, the unit
  // handed back at field 4.
  ASSERT_EQ(reader.frame(3, batch), 1);
  EXPECT_EQ(batch.labels[0][1], 3);
  ASSERT_TRUE(reader.take(batch, 1, label).ok());
  EXPECT_EQ(label[1], 3);
  EXPECT_EQ(runtime::record_count(1), 6);
  std::vector<double> g(kMaxValues);
  std::vector<std::int64_t> ibuf(kRecordBufferWords);
  bool ok = false;
  getfld2(1, g, -1, -1, -1, -1, ibuf, kMaxValues, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ibuf[1], 4);
  EXPECT_EQ(runtime::record_count(1), 8);

  // Field 5 framed but not taken (a piece failed): handed back at field 5,
  // its label not given.
  ASSERT_EQ(reader.frame(4, batch), 1);
  ASSERT_TRUE(reader.take(batch, 0, label).ok());
  EXPECT_EQ(label[1], 3);
  EXPECT_EQ(runtime::record_count(1), 8);
  getfld2(1, g, -1, -1, -1, -1, ibuf, kMaxValues, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ibuf[1], 5);
  EXPECT_EQ(g[0], 5.0);

  // The end: nothing framed.
  EXPECT_EQ(reader.frame(4, batch), 0);
  ASSERT_TRUE(reader.take(batch, 0, label).ok());
  getfld2(1, g, -1, -1, -1, -1, ibuf, kMaxValues, ok);
  EXPECT_FALSE(ok);
  runtime::close_unit(1);
}

// Fields taken in a batch, then the unit handed back without framing: the
// one-thread reader reads the next field, and the reader frames again from
// where that one stands.  Handing back a unit already handed back does
// nothing.
TEST(SplitReader, HandsTheUnitBackBetweenBatches) {
  const std::string path = testing::temp_path("split_reader");
  testing::write_text(
      path, plain_field(1, 1) + plain_field(2, 1) + plain_field(3, 1) + plain_field(4, 1));
  runtime::open_unit(1, path, runtime::FileKind::binary);
  SplitReader reader(1, 2, kPoints, kMaxValues);
  FieldBatch batch;
  std::vector<std::int64_t> label(kLabelWords, 0);
  std::vector<double> g(kMaxValues);
  std::vector<std::int64_t> ibuf(kRecordBufferWords);
  bool ok = false;

  ASSERT_EQ(reader.frame(1, batch), 1);
  ASSERT_TRUE(reader.take(batch, 1, label).ok());
  for (int twice = 0; twice < 2; ++twice) ASSERT_TRUE(reader.hand_back().ok());
  getfld2(1, g, -1, -1, -1, -1, ibuf, kMaxValues, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ibuf[1], 2);
  EXPECT_EQ(g[kPoints - 1], 2.0);
  EXPECT_EQ(runtime::record_count(1), 4);

  ASSERT_EQ(reader.frame(4, batch), 2);
  EXPECT_EQ(batch.labels[0][1], 3);
  ASSERT_TRUE(reader.take(batch, 2, label).ok());
  EXPECT_EQ(label[1], 4);
  EXPECT_EQ(runtime::record_count(1), 8);
  ASSERT_TRUE(reader.hand_back().ok());
  getfld2(1, g, -1, -1, -1, -1, ibuf, kMaxValues, ok);
  EXPECT_FALSE(ok);
  runtime::close_unit(1);
}

// Fields too small to split, and a reader told to stop, frame nothing.
TEST(SplitReader, FramesNothingWhenNotUsable) {
  const std::string path = testing::temp_path("split_reader");
  testing::write_text(path, plain_field(1, 1));
  runtime::open_unit(1, path, runtime::FileKind::binary);
  FieldBatch batch;
  EXPECT_FALSE(SplitReader(1, 2, kSplitMinValues - 1, kMaxValues).usable());
  SplitReader reader(1, 2, kPoints, kMaxValues);
  reader.disable();
  EXPECT_EQ(reader.frame(4, batch), 0);
  runtime::close_unit(1);
}

}  // namespace
}  // namespace topbin::fieldio
