#include "fieldio/io/split_field.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fieldio/format/layout.h"
#include "fieldio/suite/nc4to8.h"
#include "testing/file_image.h"
#include "testing/temp_dir.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using testing::data_record;
using testing::field1;
using testing::grid;
using testing::label_record;

constexpr std::int64_t kLon = 64;
constexpr std::int64_t kLat = 64;
constexpr std::int64_t kPoints = kLon * kLat;  // 4096: the fewest values split
constexpr std::int64_t kJunkWord = 0x5A5A5A5A5A5A5A5A;

// A file opened for reading, closed at the end of the test.
class OpenFile {
 public:
  explicit OpenFile(const std::string& bytes) : path_(testing::temp_path("split")) {
    testing::write_text(path_, bytes);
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
  v[7] = -0.0;
  return v;
}

TEST(PointSplit, PiecesStartOnWordAndLineBoundaries) {
  struct Case {
    std::int64_t values;
    std::int64_t piece_values;
    std::int64_t pieces;
    std::int64_t size;  // of every piece but the last
    std::int64_t last;  // values of the last piece
  };
  const Case cases[] = {
      {4096, 1024, 4, 1024, 1024},  // an exact split
      {4096, 1000, 5, 1000, 96},    // 1000 is a multiple of 8
      {8208, 2048, 5, 2048, 16},    // the tail of 8208 values
      {8208, 2045, 5, 2048, 16},    // rounded up to a multiple of 8
      {9, 1, 2, 8, 1},              // never less than 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    const PointSplit split(c.values, c.piece_values);
    ASSERT_EQ(split.pieces(), c.pieces);
    for (std::int64_t p = 0; p < c.pieces; ++p) {
      EXPECT_EQ(split.range(p).first, p * c.size);
      EXPECT_EQ(split.range(p).count, p + 1 < c.pieces ? c.size : c.last);
      // Two header words, then the place of the piece's first value at two
      // values a word.
      EXPECT_EQ(split.packed_slot(p), 2 + p * c.size / 2);
    }
    EXPECT_EQ(split.data_words_needed(), 2 + (c.values + 1) / 2);
  }
}

TEST(SplitField, PlainFieldsAreReadInPieces) {
  const std::string first = field1(grid(5, kLon, kLat, 1), plain_values());
  OpenFile file(first + field1(grid(6, kLon, kLat, 1), plain_values()));
  std::vector<std::int64_t> label(8, 0);
  SplitField field;
  ASSERT_TRUE(plan_split_field(file.fd(), 0, kPoints, kMaxValues, label, field).ok());
  EXPECT_EQ(label[0], nc4to8("GRID"));
  EXPECT_EQ(label[1], 5);
  EXPECT_EQ(label[4], kLon);
  EXPECT_EQ(label[7], 1);
  EXPECT_EQ(field.data_offset, 76);
  EXPECT_EQ(field.end_offset, static_cast<std::int64_t>(first.size()));

  const PointSplit split(kPoints, 1000);  // pieces of 1000 values, the last of 96
  std::vector<double> g(kMaxValues, 9.0);
  std::vector<std::int64_t> data(kMaxValues, 0);
  ASSERT_TRUE(read_split_piece(field, split, 2, data, g).ok());
  EXPECT_EQ(g[1999], 9.0);  // only piece 2 is read yet
  EXPECT_EQ(g[2000], 1900.0);
  EXPECT_EQ(g[2999], 2899.0);
  EXPECT_EQ(g[3000], 9.0);
  for (std::int64_t p : {4, 0, 3, 1}) ASSERT_TRUE(read_split_piece(field, split, p, data, g).ok());
  for (std::int64_t i = 0; i < kPoints; ++i) {
    const double want = i == 7 ? 0.0 : static_cast<double>(i) - 100.0;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(g[static_cast<std::size_t>(i)]),
              std::bit_cast<std::uint64_t>(want))
        << i;
  }
  EXPECT_EQ(g[kPoints], 9.0);
  // A split of other fields is not read.
  EXPECT_TRUE(read_split_piece(field, PointSplit(kPoints + 8, 1000), 0, data, g).is(Code::misfit));

  ASSERT_TRUE(
      plan_split_field(file.fd(), field.end_offset, kPoints, kMaxValues, label, field).ok());
  EXPECT_EQ(label[1], 6);
  // The end of the file is no field.
  EXPECT_TRUE(plan_split_field(file.fd(), field.end_offset, kPoints, kMaxValues, label, field)
                  .is(Code::end));
}

// A packed field whose code i is i: bounds 0 and maxint (2^min(bits, 31) - 1), so that every
// code decodes to itself, `per_word` codes a word, the first highest in
// word, a code of fewer bits than its slot at the slot's low end.
std::string counting_field(std::int64_t density) {
  const std::int64_t bits = 64 / density;
  const std::int64_t per_word = density == 4 ? 4 : 2;
  const std::int64_t slot_bits = 64 / per_word;
  std::vector<std::int64_t> words{
      0, std::bit_cast<std::int64_t>(
             std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(bits, 31))) - 1.0)};
  for (std::int64_t w = 0; w < kPoints / per_word; ++w) {
    std::uint64_t packed = 0;
    for (std::int64_t s = 0; s < per_word; ++s) {
      packed |= static_cast<std::uint64_t>(per_word * w + s) << (64 - slot_bits * (s + 1));
    }
    words.push_back(static_cast<std::int64_t>(packed));
  }
  return label_record(grid(1, kLon, kLat, density)) + data_record(words);
}

// Each piece of each density writes only its own place in the data words,
// so pieces of fields of different densities can be read at once.
TEST(SplitField, PackedPiecesKeepToTheirPlaceAtEveryDensity) {
  const PointSplit split(kPoints, 1000);
  for (std::int64_t density : {2, 3, 4}) {
    SCOPED_TRACE(density);
    OpenFile file(counting_field(density));
    std::vector<std::int64_t> label(8, 0);
    SplitField field;
    ASSERT_TRUE(plan_split_field(file.fd(), 0, kPoints, kMaxValues, label, field).ok());
    EXPECT_EQ(field.density, density);
    EXPECT_EQ(field.header[0], std::bit_cast<std::int64_t>(0.0));
    EXPECT_EQ(
        field.header[1],
        std::bit_cast<std::int64_t>(
            std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(64 / density, 31))) - 1.0));
    std::vector<double> g(kMaxValues, -1.0);
    for (std::int64_t p = split.pieces() - 1; p >= 0; --p) {
      std::vector<std::int64_t> data(kMaxValues, kJunkWord);
      ASSERT_TRUE(read_split_piece(field, split, p, data, g).ok());
      const std::int64_t end =
          p + 1 < split.pieces() ? split.packed_slot(p + 1) : split.data_words_needed();
      for (std::size_t w = 0; w < data.size(); ++w) {
        const auto word = static_cast<std::int64_t>(w);
        if (word < split.packed_slot(p) || word >= end) {
          ASSERT_EQ(data[w], kJunkWord) << "piece " << p << " wrote word " << w;
        }
      }
    }
    for (std::int64_t i = 0; i < kPoints; ++i) {
      ASSERT_EQ(g[static_cast<std::size_t>(i)], static_cast<double>(i)) << i;
    }
  }
}

// Fields that are left to the one-thread reader: planning says no and
// changes nothing.
TEST(SplitField, UnusualFieldsAreNotSplit) {
  const std::vector<double> values = plain_values();
  const std::string good = field1(grid(1, kLon, kLat, 1), values);
  const std::size_t trailer = good.size() - 4;
  testing::Label spec = grid(1, kLon / 2, kLat, 1);
  spec.kind = "SPEC";
  struct Case {
    const char* what;
    std::string file;
    std::int64_t values;
    Code code;  // misfit: framed well, left to the one-thread reader
  };
  const std::vector<Case> cases = {
      {"fewer values than are worth splitting",
       field1(grid(1, kLon, kLat - 1, 1), std::vector<double>(kPoints - kLon, 1.0)), kPoints - kLon,
       Code::misfit},
      {"another size than the run's", good, kPoints + 1, Code::misfit},
      {"a complex kind", field1(spec, values), kPoints, Code::misfit},
      {"density 5",
       label_record(grid(1, kLon, kLat, 5)) + data_record(std::vector<std::int64_t>(2 + 1024, 0)),
       kPoints, Code::misfit},
      {"a data record longer than its label requires",
       label_record(grid(1, kLon, kLat, 1)) +
           data_record(std::vector<std::int64_t>(kPoints + 1, 0)),
       kPoints, Code::misfit},
      {"unequal markers", good.substr(0, trailer) + testing::marker(8 * kPoints + 8), kPoints,
       Code::damaged},
      {"cut before its trailing marker", good.substr(0, trailer + 2), kPoints, Code::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenFile file(c.file);
    std::vector<std::int64_t> label(8, 3);
    SplitField split;
    split.density = 17;
    const runtime::Status planned =
        plan_split_field(file.fd(), 0, c.values, kMaxValues, label, split);
    EXPECT_EQ(planned.code(), c.code) << planned.reason();
    EXPECT_FALSE(planned.reason().empty());
    EXPECT_EQ(label, std::vector<std::int64_t>(8, 3));
    EXPECT_EQ(split.density, 17);
  }
}

// A label record longer than 8 words is legal: the field is framed past it
// and split like any other.
TEST(SplitField, ALongerLabelRecordIsFramedPast) {
  const std::vector<double> values = plain_values();
  const std::string good = field1(grid(1, kLon, kLat, 1), values);
  OpenFile file(testing::marker(72) + label_record(grid(1, kLon, kLat, 1)).substr(4, 64) +
                testing::word(0) + testing::marker(72) + good.substr(72));
  std::vector<std::int64_t> label(8, 3);
  SplitField split;
  ASSERT_TRUE(plan_split_field(file.fd(), 0, kPoints, kMaxValues, label, split).ok());
  EXPECT_EQ(split.data_offset, 4 + 72 + 4 + 4);
  EXPECT_EQ(split.end_offset, 4 + 72 + 4 + 4 + 8 * kPoints + 4);
  EXPECT_EQ(label[4], kLon);
  EXPECT_EQ(label[5], kLat);
  EXPECT_EQ(split.density, 1);
}

}  // namespace
}  // namespace topbin::fieldio
