/*
 * Checks the look-ahead copies by comparing bits with their source, over sizes on both sides of
 * the 512-word block and sources at each offset within a word. A spare element after each
 * destination shows a write past the end. The second test plants one negative zero at a time and
 * follows it through the copy's result and the separate scan.
 */
#include "runtime/word_copy.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace topbin::runtime {
namespace {

constexpr std::uint64_t kNegativeZero = 0x8000000000000000u;

// Sizes around the 4 KiB blocks and the look-ahead, from sources at every
// alignment within a word.
TEST(WordCopy, EveryByteAndWordArrivesWhateverTheSizeAndAlignment) {
  const std::size_t word_counts[] = {0, 1, 511, 512, 513, 1024, 1537, 5000};
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t n : word_counts) {
      std::vector<std::byte> src(offset + 8 * n + 8);
      // Neighbouring bytes differ by 7 (mod 256), so no word here can hold the seven zero bytes of
      // a negative zero, and copy_reals_ahead must return false below.
      for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::byte>(i * 7 + n);
      const std::byte* from = src.data() + offset;

      std::vector<std::byte> bytes(8 * n + 1, std::byte{0x5A});
      copy_ahead(bytes.data(), from, 8 * n);
      EXPECT_EQ(std::memcmp(bytes.data(), from, 8 * n), 0) << n << " at " << offset;
      EXPECT_EQ(bytes[8 * n], std::byte{0x5A}) << "written past the end";

      std::vector<double> reals(n + 1, 0.5);
      EXPECT_FALSE(copy_reals_ahead(std::span<double>(reals).first(n), from));
      for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t want;
        std::memcpy(&want, from + 8 * k, 8);
        // Bits are compared because some of these patterns are NaNs, which compare unequal even to
        // themselves.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(reals[k]), want) << n << " at " << offset;
      }
      EXPECT_EQ(reals[n], 0.5) << "written past the end";
    }
  }
}

TEST(WordCopy, NegativeZeroIsNotedWhereverItStands) {
  const std::size_t n = 1537;
  // 1537 is 3 * 512 + 1: index 511 ends the first block, 512 opens the second, and n - 1 stands
  // alone in the last.
  for (std::size_t at : {std::size_t{0}, std::size_t{511}, std::size_t{512}, n - 1}) {
    std::vector<std::uint64_t> words(n, 0);  // positive zeros are not noted
    words[at] = kNegativeZero;
    std::vector<double> reals(n);
    EXPECT_TRUE(copy_reals_ahead(reals, reinterpret_cast<const std::byte*>(words.data()))) << at;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(reals[at]), kNegativeZero);
    EXPECT_TRUE(holds_negative_zero(reals)) << at;
    reals[at] = 0.0;
    EXPECT_FALSE(holds_negative_zero(reals)) << at;
  }
  // Read from the middle of a word, a negative zero is split over two values.
  std::vector<std::uint64_t> words = {kNegativeZero, 0, 0};
  std::vector<double> reals(2);
  EXPECT_FALSE(copy_reals_ahead(reals, reinterpret_cast<const std::byte*>(words.data()) + 4));
}

}  // namespace
}  // namespace topbin::runtime
