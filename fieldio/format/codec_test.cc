// The one decode: a part of a field, read by any road (the record in memory,
// its words fetched apart from the header, or plain reals fetched straight
// into the caller's array), gives the same values as the same part of the
// whole field.
#include "fieldio/format/codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "fieldio/format/layout.h"
#include "fieldio/format/record_codec.h"
#include "runtime/coding.h"

namespace topbin::fieldio {
namespace {

using runtime::Code;

std::vector<std::int64_t> bits(std::span<const double> values) {
  std::vector<std::int64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::int64_t>(v));
  return out;
}

std::vector<std::int64_t> grid_label(std::int64_t values, std::int64_t density) {
  return {coding::word_of_chars("GRID"), 0, coding::word_of_chars("T"), 0, values, 1, 0, density};
}

// The record of `values` packed under `label` (words behind the label).
std::vector<std::int64_t> packed(const std::vector<std::int64_t>& label,
                                 std::vector<double> values) {
  std::vector<std::int64_t> ibuf(8 + values.size() + kMostRangeHeaderWords);
  std::copy(label.begin(), label.end(), ibuf.begin());
  EXPECT_TRUE(pack_record(ibuf, static_cast<std::int64_t>(ibuf.size()) - 8, values).ok());
  return {ibuf.begin() + 8, ibuf.end()};
}

struct PartCase {
  std::int64_t density;
  std::int64_t first;
  std::int64_t count;
};

class CodecPart : public ::testing::TestWithParam<PartCase> {};

TEST_P(CodecPart, EveryRoadGivesTheValuesOfTheWhole) {
  const PartCase c = GetParam();
  constexpr std::int64_t kValues = 40;
  const auto label = grid_label(kValues, c.density);
  std::vector<double> field(kValues);
  for (std::int64_t i = 0; i < kValues; ++i)
    field[static_cast<std::size_t>(i)] = static_cast<double>(i) * 0.5 - 3.0;
  field[5] = -0.0;
  const std::vector<std::int64_t> data = packed(label, field);

  std::vector<std::int64_t> whole_data = data;
  std::vector<double> all(kValues);
  ASSERT_TRUE(decode(label, whole_data, PointRange{0, kValues}, all).ok());
  const auto expected = bits(std::span<const double>(all).subspan(
      static_cast<std::size_t>(c.first), static_cast<std::size_t>(c.count)));
  // Reals come back as they were, a negative zero at density 1 as +0.0;
  // range packing keeps the bounds exactly.
  if (c.density <= 1) {
    EXPECT_EQ(std::bit_cast<std::int64_t>(all[5]), c.density == 0 ? bits(field)[5] : 0);
    for (std::size_t i = 6; i < field.size(); ++i) EXPECT_EQ(all[i], field[i]) << i;
  }
  EXPECT_EQ(all[0], field[0]);
  EXPECT_EQ(all[39], field[39]);

  // The record in memory.
  std::vector<std::int64_t> in_memory = data;
  std::vector<double> part(static_cast<std::size_t>(c.count));
  ASSERT_TRUE(decode(label, in_memory, PointRange{c.first, c.count}, part).ok());
  EXPECT_EQ(bits(part), expected);

  // The words fetched as plan_fetch names them, apart from the header.
  const auto fetch = plan_fetch(label, PointRange{c.first, c.count});
  ASSERT_TRUE(fetch.ok());
  EXPECT_EQ(fetch->direct, c.density == 1);
  std::vector<std::int64_t> header(data.begin(), data.begin() + fetch->header_words);
  std::vector<std::int64_t> words(data.begin() + fetch->first_word,
                                  data.begin() + fetch->first_word + fetch->words);
  std::vector<double> apart(static_cast<std::size_t>(c.count), 7.0);
  ASSERT_TRUE(
      decode(label, PointRange{c.first, c.count}, FetchedWords{header, words, false}, apart).ok());
  EXPECT_EQ(bits(apart), expected);

  // Plain reals fetched straight into the caller's array.
  if (fetch->direct) {
    std::vector<double> direct(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) direct[i] = coding::real_of(words[i]);
    ASSERT_TRUE(
        decode(label, PointRange{c.first, c.count}, FetchedWords{{}, {}, true}, direct).ok());
    EXPECT_EQ(bits(direct), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Densities, CodecPart,
                         ::testing::Values(PartCase{0, 7, 3}, PartCase{1, 0, 40},
                                           PartCase{1, 3, 10}, PartCase{2, 0, 40},
                                           PartCase{2, 16, 12}, PartCase{3, 4, 36},
                                           PartCase{4, 16, 12}, PartCase{4, 36, 4}));

TEST(Codec, PartsThatCannotBeDecodedAloneAreRefused) {
  const auto label = grid_label(40, 4);
  std::vector<double> field(40, 1.0);
  field[0] = 0.0;
  std::vector<std::int64_t> data = packed(label, field);
  std::vector<double> part(12, 5.0);
  struct Case {
    const char* what;
    PointRange range;
  } cases[] = {
      {"inside a packed word", {18, 12}},
      {"past the field", {32, 12}},
      {"before the field", {-4, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(decode(label, data, c.range, part).is(Code::misfit)) << c.what;
    EXPECT_TRUE(plan_fetch(label, c.range).status().is(Code::misfit)) << c.what;
  }
  EXPECT_EQ(part, std::vector<double>(12, 5.0));
  // The data words end before the range, or the caller's array does.
  std::vector<std::int64_t> short_data(data.begin(), data.begin() + 6);
  EXPECT_TRUE(decode(label, short_data, PointRange{16, 12}, part).is(Code::misfit));
  std::vector<double> small(4);
  EXPECT_TRUE(decode(label, data, PointRange{16, 12}, small).is(Code::misfit));
  // A part of a complex or text field is never decoded alone.
  auto spectral = label;
  spectral[kKind] = coding::word_of_chars("FOUR");
  spectral[kDim1] = 20;
  EXPECT_TRUE(plan_fetch(spectral, PointRange{16, 12}).status().is(Code::misfit));
  // Words fetched into the caller's array for a field that is not plain reals.
  EXPECT_TRUE(
      decode(label, PointRange{16, 12}, FetchedWords{data, {}, true}, part).is(Code::misfit));
}

}  // namespace
}  // namespace topbin::fieldio
