// The index by position (locate_field, read_field_at) against the
// sequential reader (FieldReader) over a table of odd and damaged files:
// every image, cut at every byte offset, flipped at every byte and given
// labels the reader refuses, must give the same fields, values and
// verdict (code, field and reason) both ways.
#include "fieldio/io/field_place.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "fieldio/format/layout.h"
#include "fieldio/format/record_codec.h"
#include "fieldio/io/field_file.h"
#include "fieldio/suite/nc4to8.h"
#include "testing/file_image.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;
using runtime::Status;
using testing::Bytes;
using testing::FileImage;

// What a walk over a file met: each field's label and values, then the
// verdict that stopped it.
struct Walk {
  std::vector<std::array<std::int64_t, 8>> labels;
  std::vector<std::vector<std::int64_t>> values;  // bit patterns: NaN and -0 compare exactly
  Code code = Code::ok;
  std::int64_t field = 0;
  std::string reason;
  std::array<std::int64_t, 8> refused{};  // the label of bad_density, bad_dimensions, too_large

  bool operator==(const Walk&) const = default;
};

std::vector<std::int64_t> bits(std::span<const double> v) {
  std::vector<std::int64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::int64_t>(x));
  return out;
}

bool keeps_label(Code c) {
  return c == Code::bad_density || c == Code::bad_dimensions || c == Code::too_large;
}

Walk by_reader(const Bytes& image) {
  const int fd = ::memfd_create("image", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  ::lseek(fd, 0, SEEK_SET);
  FieldReader reader(fd, "x.fld");
  std::vector<double> values(static_cast<std::size_t>(kMaxValues));
  Walk w;
  for (;;) {
    std::array<std::int64_t, 8> label{};
    const runtime::Result<FieldValues> got = reader.next(label, values);
    if (!got.ok()) {
      w.code = got.status().code();
      w.field = got.status().number();
      w.reason = got.status().reason();
      if (keeps_label(w.code)) w.refused = label;
      break;
    }
    w.labels.push_back(label);
    w.values.push_back(
        bits(std::span<const double>(values).first(static_cast<std::size_t>(got->count))));
  }
  ::close(fd);
  return w;
}

Walk by_index(const Bytes& image) {
  const MemoryBytes file(image);
  std::vector<double> values(static_cast<std::size_t>(kMaxValues));
  std::vector<std::int64_t> buffer(static_cast<std::size_t>(kMaxValues));
  Walk w;
  std::int64_t at = 0;
  for (std::int64_t field = 1;; ++field) {
    FieldFrame place;
    const Status s = locate_field(file, at, field, kMaxValues, kMaxValues, "x.fld", place);
    if (!s.ok()) {
      w.code = s.code();
      w.field = s.number();
      w.reason = s.reason();
      if (keeps_label(w.code)) w.refused = place.label;
      break;
    }
    const Status read =
        read_field_at(file, place.label, place.data_offset, buffer, values, field, "x.fld");
    EXPECT_TRUE(read.ok()) << read.reason();
    w.labels.push_back(place.label);
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(place.size.shape.values, 0));
    w.values.push_back(bits(std::span<const double>(values).first(count)));
    at = place.next;
  }
  return w;
}

// A file of every sort of record the reader accepts: plain and range-packed
// grids, a surplus after a data record, a label record longer than 8 words,
// a level stored unsigned, a text record, a packed "SPEC" field, a negative
// zero and a missing value.
Bytes varied_file() {
  FileImage f;
  f.label("GRID", 1, "T   ", 500, 3, 1, 0, 1);
  f.record({std::bit_cast<std::int64_t>(1.5), std::bit_cast<std::int64_t>(-0.0),
            std::bit_cast<std::int64_t>(1.E38)});
  // Density 2 (two 32-bit codes a word): any header words decode to some
  // bounds.
  f.label("GRID", 2, "T   ", 500, 3, 1, 0, 2);
  f.record({std::bit_cast<std::int64_t>(0.0), std::bit_cast<std::int64_t>(3.0),
            testing::hex(0x0000000100000002ull), testing::hex(0x0000000300000000ull)});
  // A data record with a surplus word.
  f.label("GRID", 3, "T   ", 500, 1, 1, 0, 1);
  f.record({std::bit_cast<std::int64_t>(7.0), testing::kJunk});
  // A label record of 9 words.
  f.marker(72).raw(testing::text4("GRID")).word(4).raw(testing::text4("T   ")).word(500);
  f.word(1).word(1).word(0).word(1).word(99).marker(72);
  f.record({std::bit_cast<std::int64_t>(8.0)});
  f.label("GRID", 5, "T   ", 4294967291, 1, 1, 0, 1);
  f.record({std::bit_cast<std::int64_t>(9.0)});
  f.label("LABL", 0, "INFO", 0, 10, 1, 0, 1);
  std::vector<std::int64_t> text(10, testing::hex(0x4142434420202020ull));
  f.record(text);
  f.label("SPEC", 6, "Q   ", 0, 2, 1, 0, 2);
  f.record({std::bit_cast<std::int64_t>(0.0), std::bit_cast<std::int64_t>(1.0),
            std::bit_cast<std::int64_t>(5.0), testing::hex(0x0000FFFF00000001ull),
            testing::hex(0x0000000200000000ull)});
  return f.bytes();
}

void expect_same(const Bytes& image, const std::string& what) {
  const Walk reader = by_reader(image);
  const Walk index = by_index(image);
  EXPECT_EQ(index, reader) << what << ": reader " << static_cast<int>(reader.code) << " at "
                           << reader.field << " (" << reader.reason << "), index "
                           << static_cast<int>(index.code) << " at " << index.field << " ("
                           << index.reason << ")";
}

TEST(FieldPlace, TheWholeFileReadsAlikeByIndexAndByReader) {
  const Bytes whole = varied_file();
  const Walk w = by_index(whole);
  EXPECT_EQ(w.code, Code::end);
  EXPECT_EQ(w.field, 8);
  ASSERT_EQ(w.labels.size(), 7u);
  EXPECT_EQ(w.labels[4][kLevel], -5);
  EXPECT_EQ(w.values[0], bits(std::vector<double>{1.5, 0.0, 1.E38}));
  expect_same(whole, "whole");
}

TEST(FieldPlace, EveryCutOfTheFileGivesTheReadersVerdict) {
  const Bytes whole = varied_file();
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    expect_same(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)),
                "cut at " + std::to_string(n));
  }
}

TEST(FieldPlace, EveryFlippedByteGivesTheReadersVerdict) {
  const Bytes whole = varied_file();
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (const unsigned mask : {0x01u, 0x44u, 0x80u}) {
      Bytes flipped = whole;
      flipped[at] = static_cast<unsigned char>(flipped[at] ^ mask);
      expect_same(flipped, "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
    }
  }
}

// Labels the corpus of odd files does not hold (odd_files_test.cc replays
// it by position too), after a file of every sort of record.
TEST(FieldPlace, RefusedLabelsAndOddKindsGiveTheReadersVerdict) {
  struct Case {
    const char* what;
    Bytes tail;
  };
  const auto field = [](std::string_view kind_on_disk, std::int64_t dim1, std::int64_t dim2,
                        std::int64_t density, std::size_t words) {
    FileImage f;
    f.marker(64).raw(kind_on_disk).word(1).raw(testing::text4("T   ")).word(0);
    f.word(dim1).word(dim2).word(0).word(density).marker(64);
    f.record(std::vector<std::int64_t>(words, std::bit_cast<std::int64_t>(2.0)));
    return f.bytes();
  };
  const std::string nul_labl("\0\0\0\0LBAL", 8);
  const std::string x_labl("XXXXLBAL", 8);
  const Case cases[] = {
      {"too many words", field(testing::text4("GRID"), 1000, 1000, 1, 0)},
      {"values past the array", field(testing::text4("GRID"), 300, 400, 2, 16 * 1024)},
      {"LABL padded with NULs", field(nul_labl, 3, 1, 1, 3)},
      {"LABL padded with other bytes", field(x_labl, 3, 1, 1, 3)},
      {"negative dimensions", field(testing::text4("GRID"), -3, 1, 2, 0)},
  };
  for (const Case& c : cases) {
    Bytes image = varied_file();
    image.insert(image.end(), c.tail.begin(), c.tail.end());
    expect_same(image, c.what);
  }
  // A kind word that is "LABL" only in its first four characters is not a
  // text record: its values are read as numbers.
  Bytes odd = field(nul_labl, 1, 1, 1, 1);
  const Walk w = by_index(odd);
  ASSERT_EQ(w.labels.size(), 1u);
  EXPECT_FALSE(is_text_kind(w.labels[0][kKind]));
  EXPECT_EQ(w.values[0], bits(std::vector<double>{2.0}));
}

}  // namespace
}  // namespace topbin::fieldio
