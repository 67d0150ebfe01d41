/*
 * Writes hand-built records to temporary files and checks planning and reading against known
 * values. Two tests plan a field, read its halves one at a time and compare every value; the third
 * feeds in fields that planning must refuse. Arrays are filled beforehand with marker values, so
 * that a store outside the expected range shows up.
 */
#include "fieldio/split_field.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "fieldio/field_limits.h"
#include "fieldio/nc4to8.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using testing::data_record;
using testing::field1;
using testing::grid;
using testing::label_record;

// 64 by 64 gives exactly the minimum, so dropping a single row (4032 values) is enough to fall
// below it.
constexpr std::int64_t kLon = 64;
constexpr std::int64_t kLat = 64;
constexpr std::int64_t kPoints = kLon * kLat;  // 4096: the fewest values split

// A file opened for reading, closed at the end of the test.
class OpenFile {
 public:
  explicit OpenFile(const std::string& bytes) : path_(testing::temp_path("split")) {
    testing::write_text(path_, bytes);
    // The file must be written in full before it is opened, since the descriptor is read-only.
    fd_ = ::open(path_.c_str(), O_RDONLY);
  }
  ~OpenFile() {
    ::close(fd_);
    std::remove(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Value i of the density-1 test field: i - 100, with a negative zero at 7.
std::vector<double> plain_values() {
  std::vector<double> v(kPoints);
  for (std::int64_t i = 0; i < kPoints; ++i)
    v[static_cast<std::size_t>(i)] = static_cast<double>(i) - 100.0;
  // Replaces -93.0. The formula gives an ordinary 0.0 at i = 100, so this is the only negative
  // zero.
  v[7] = -0.0;
  return v;
}

TEST(SplitField, PlainFieldsAreReadInTwoParts) {
  const std::string first = field1(grid(5, kLon, kLat, 1), plain_values());
  // The second field differs only in its step, 6 in place of 5, which shows later that planning
  // moved on to it.
  OpenFile file(first + field1(grid(6, kLon, kLat, 1), plain_values()));
  std::vector<std::int64_t> label(8, 0);
  SplitField split;
  ASSERT_TRUE(plan_split_field(file.fd(), 0, kPoints, kMaxValues, label, split));
  EXPECT_EQ(label[0], nc4to8("GRID"));
  EXPECT_EQ(label[1], 5);
  EXPECT_EQ(label[4], kLon);
  EXPECT_EQ(label[7], 1);
  EXPECT_EQ(split.cut, 2048);
  // The label record takes 72 bytes (64 of label and two 4-byte markers), and the data record's
  // leading marker takes 4 more.
  EXPECT_EQ(split.data_offset, 76);
  EXPECT_EQ(split.end_offset, static_cast<std::int64_t>(first.size()));

  std::vector<double> g(kMaxValues, 9.0);
  std::vector<std::int64_t> data(kMaxValues, 0);
  // The upper half is read first, to show that neither half relies on the other having been read.
  ASSERT_TRUE(read_split_part(split, 1, data, g));
  EXPECT_EQ(g[2047], 9.0);  // the lower part is not read yet
  EXPECT_EQ(g[2048], 1948.0);
  ASSERT_TRUE(read_split_part(split, 0, data, g));
  for (std::int64_t i = 0; i < kPoints; ++i) {
    const double want = i == 7 ? 0.0 : static_cast<double>(i) - 100.0;
    // Compares bit patterns because -0.0 == 0.0 is true, and a negative zero left at index 7 would
    // otherwise pass.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(g[static_cast<std::size_t>(i)]),
              std::bit_cast<std::uint64_t>(want))
        << i;
  }
  EXPECT_EQ(g[kPoints], 9.0);

  ASSERT_TRUE(plan_split_field(file.fd(), split.end_offset, kPoints, kMaxValues, label, split));
  EXPECT_EQ(label[1], 6);
  // The end of the file is no field.
  EXPECT_FALSE(plan_split_field(file.fd(), split.end_offset, kPoints, kMaxValues, label, split));
}

TEST(SplitField, PackedFieldsSplitBetweenWords) {
  // Density 4: 16-bit codes, four a word, first code highest.  Bounds 0 and
  // 65535 make every code its own value; code i is i.
  std::vector<std::int64_t> words{0, std::bit_cast<std::int64_t>(65535.0)};
  for (std::int64_t w = 0; w < kPoints / 4; ++w) {
    std::uint64_t packed = 0;
    for (std::int64_t s = 0; s < 4; ++s) {
      // The shifts are 48, 32, 16 and 0, so word 1 holds codes 4 to 7 as 0x0004000500060007.
      packed |= static_cast<std::uint64_t>(4 * w + s) << (48 - 16 * s);
    }
    words.push_back(static_cast<std::int64_t>(packed));
  }
  OpenFile file(label_record(grid(1, kLon, kLat, 4)) + data_record(words));
  std::vector<std::int64_t> label(8, 0);
  SplitField split;
  ASSERT_TRUE(plan_split_field(file.fd(), 0, kPoints, kMaxValues, label, split));
  EXPECT_EQ(split.density, 4);
  EXPECT_EQ(split.cut, 2048);  // word 512 of 1024
  EXPECT_EQ(split.xmin, 0.0);
  EXPECT_EQ(split.xmax, 65535.0);
  std::vector<double> g(kMaxValues, -1.0);
  std::vector<std::int64_t> data(kMaxValues, 0);
  ASSERT_TRUE(read_split_part(split, 0, data, g));
  ASSERT_TRUE(read_split_part(split, 1, data, g));
  // Exact comparison is right here: the bounds span 65535 steps of exactly 1, so nothing is
  // rounded.
  for (std::int64_t i = 0; i < kPoints; ++i) {
    ASSERT_EQ(g[static_cast<std::size_t>(i)], static_cast<double>(i)) << i;
  }
}

// Fields that are left to the one-thread reader: planning says no and
// changes nothing.
TEST(SplitField, UnusualFieldsAreNotSplit) {
  const std::vector<double> values = plain_values();
  const std::string good = field1(grid(1, kLon, kLat, 1), values);
  const std::size_t trailer = good.size() - 4;
  // Half the longitudes, because a spectral point counts as two values: 32 * 64 * 2 is again 4096.
  // The size therefore matches and only the kind can cause the refusal.
  testing::Label spec = grid(1, kLon / 2, kLat, 1);
  spec.kind = "SPEC";
  struct Case {
    const char* what;
    std::string file;
    std::int64_t values;
  };
  // Each case departs from a splittable field in one respect. The density 5 record has the right
  // length for four codes a word (2 + 1024 words), so its density alone rules it out. The unequal
  // marker says 32776 where the leading one says 32768, and the cut file keeps two of the last
  // marker's four bytes.
  const std::vector<Case> cases = {
      {"fewer values than are worth splitting",
       field1(grid(1, kLon, kLat - 1, 1), std::vector<double>(kPoints - kLon, 1.0)),
       kPoints - kLon},
      {"another size than the run's", good, kPoints + 1},
      {"a complex kind", field1(spec, values), kPoints},
      {"density 5",
       label_record(grid(1, kLon, kLat, 5)) + data_record(std::vector<std::int64_t>(2 + 1024, 0)),
       kPoints},
      {"a data record longer than its label requires",
       label_record(grid(1, kLon, kLat, 1)) +
           data_record(std::vector<std::int64_t>(kPoints + 1, 0)),
       kPoints},
      {"unequal markers", good.substr(0, trailer) + testing::marker(8 * kPoints + 8), kPoints},
      {"cut before its trailing marker", good.substr(0, trailer + 2), kPoints},
      {"a label record of 9 words",
       testing::marker(72) + label_record(grid(1, kLon, kLat, 1)).substr(4, 64) + testing::word(0) +
           testing::marker(72) + good.substr(72),
       kPoints},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenFile file(c.file);
    // The 3s here and the 17 below are arbitrary values that planning would overwrite, so finding
    // them intact proves that a refusal stored nothing.
    std::vector<std::int64_t> label(8, 3);
    SplitField split;
    split.cut = 17;
    EXPECT_FALSE(plan_split_field(file.fd(), 0, c.values, kMaxValues, label, split));
    EXPECT_EQ(label, std::vector<std::int64_t>(8, 3));
    EXPECT_EQ(split.cut, 17);
  }
}

}  // namespace
}  // namespace topbin::fieldio
