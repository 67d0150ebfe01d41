/*
 * Checks sbytesb and gbytesb against words worked out by hand, against a slow model of the layout
 * at widths 1 to 32, and at their limits: counts of zero or less, illegal widths and machine
 * models. One table serves both directions, storing codes into words and taking words back to
 * extracted. Output arrays mostly start as kJunk, so a word left unwritten or written beyond the
 * count shows. The death tests make the call in a child process and then compare the lines it
 * printed.
 */
#include "fieldio/suite/sbytesb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/machtyp.h"
#include "runtime/test_support.h"
#include "runtime/unit_table.h"
#include "testing/file_image.h"

namespace topbin::fieldio {
namespace {

using runtime::PrintedLines;
using ::testing::ExitedWithCode;

using testing::kJunk;

using testing::hex;

// extracted differs from codes only where the field cannot hold the code: -1 at 16 bits comes back
// as 65535, and 2147483653 at 32 bits as 5. As an example of the words, 10 bits give three codes a
// half with two spare bits on top, so codes 1, 2, 3 make 1 << 20 | 2 << 10 | 3 = 0x00100803.
struct PlacementCase {
  std::int64_t nbits;
  std::vector<std::int64_t> codes;
  std::vector<std::int64_t> words;      // packed words, hand-worked
  std::vector<std::int64_t> extracted;  // codes as they come back
};

// Hand-worked words of the code layout: right-aligned in each 32-bit half,
// first code highest, half 0 (bits 63..32) first.
const PlacementCase kPlacement[] = {
    {16, {1, 2, 3, 4, 5}, {hex(0x0001000200030004), hex(0x0005000000000000)}, {1, 2, 3, 4, 5}},
    {21, {1, 2}, {hex(0x0000000100000002)}, {1, 2}},
    {21,
     {2097151, 2097151, 7},
     {hex(0x001FFFFF001FFFFF), hex(0x0000000700000000)},
     {2097151, 2097151, 7}},
    {10, {1023}, {hex(0x3FF0000000000000)}, {1023}},
    {10, {1, 2, 3, 4, 5, 6}, {hex(0x0010080300401406)}, {1, 2, 3, 4, 5, 6}},
    {12, {0xABC, 0x123, 0x456, 0x789}, {hex(0x00ABC12300456789)}, {0xABC, 0x123, 0x456, 0x789}},
    {8,
     {1, 2, 3, 4, 5, 6, 7, 8, 9},
     {hex(0x0102030405060708), hex(0x0900000000000000)},
     {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    // 32 bits: only 31 carry the code.
    {32, {2147483648 + 5, 2147483647}, {hex(0x000000057FFFFFFF)}, {5, 2147483647}},
    // A negative code keeps its low bits.
    {16, {-1}, {hex(0xFFFF000000000000)}, {65535}},
    // 2 bits: 16 codes a half; code 1 in the first slot, 2 in the first of half 1.
    {2,
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
     {hex(0x4000000080000000)},
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
    // 1 bit is accepted: 32 codes a half.
    {1, {1, 1, 0, 1}, {hex(0xD000000000000000)}, {1, 1, 0, 1}},
};

TEST(Sbytesb, PlacesCodesAsTheHandWorkedWords) {
  for (const PlacementCase& c : kPlacement) {
    // One junk word past the packed ones must survive.
    std::vector<std::int64_t> jpak(c.words.size() + 1, kJunk);
    // The words hold junk before the call, so the zeros expected in spare bits and unused slots
    // must be written too: the single code 1023 at 10 bits has to give 0x3FF0000000000000 with no
    // junk left below it.
    sbytesb(jpak, c.codes, c.nbits, static_cast<std::int64_t>(c.codes.size()));
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(jpak[i], c.words[i]) << "nbits " << c.nbits << " word " << i;
    }
    EXPECT_EQ(jpak.back(), kJunk) << "nbits " << c.nbits;
  }
}

TEST(Gbytesb, TakesCodesOutOfTheHandWorkedWords) {
  for (const PlacementCase& c : kPlacement) {
    // One element more than the codes asked for; it must still be junk after the call.
    std::vector<std::int64_t> codes(c.extracted.size() + 1, kJunk);
    gbytesb(c.words, codes, c.nbits, static_cast<std::int64_t>(c.extracted.size()));
    for (std::size_t i = 0; i < c.extracted.size(); ++i) {
      EXPECT_EQ(codes[i], c.extracted[i]) << "nbits " << c.nbits << " code " << i;
    }
    EXPECT_EQ(codes.back(), kJunk) << "nbits " << c.nbits;
  }
}

TEST(Gbytesb, NeverReadsSpareBitsOrSlotsAfterTheLastCode) {
  struct Case {
    std::int64_t nbits;
    std::vector<std::int64_t> words;
    std::vector<std::int64_t> codes;
  } cases[] = {
      // 11 spare bits above each 21-bit code.
      {21, {hex(0xFFE00001FFE00002)}, {1, 2}},
      // 8 spare bits above each pair of 12-bit codes.
      {12, {hex(0xFF000001FF000002)}, {0, 1, 0, 2}},
      // 2 spare bits per half at 10 bits.
      {10, {hex(0xC0000001C0000002)}, {0, 0, 1, 0, 0, 2}},
      // Slots after code 5 of the last word hold ones.
      {16, {hex(0x0001000200030004), hex(0x0005FFFFFFFFFFFF)}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> codes(c.codes.size(), kJunk);
    // The count is exactly the number of codes expected. At 12 bits the half 0xFF000001 must give
    // 0 and 1, its top eight bits ignored; at 16 bits the count of 5 ends the read in the first
    // slot of the second word.
    gbytesb(c.words, codes, c.nbits, static_cast<std::int64_t>(c.codes.size()));
    EXPECT_EQ(codes, c.codes) << "nbits " << c.nbits;
  }
}

TEST(Gbytesb, ExtractingFewerCodesLeavesTheRestAlone) {
  const std::vector<std::int64_t> words = {hex(0x0001000200030004), hex(0x0005000000000000)};
  std::vector<std::int64_t> codes(5, kJunk);
  // The second word does hold a fifth code, 5, but with a count of 4 the last element stays junk.
  gbytesb(words, codes, 16, 4);
  EXPECT_EQ(codes, (std::vector<std::int64_t>{1, 2, 3, 4, kJunk}));
}

TEST(Sbytesb, ZeroOrNegativeCountTouchesNothing) {
  std::vector<std::int64_t> jpak = {kJunk};
  std::vector<std::int64_t> codes = {kJunk};
  // The negative count must behave like zero and not become a huge size when made unsigned.
  for (std::int64_t idim : {0, -3}) {
    sbytesb(jpak, codes, 16, idim);
    gbytesb(jpak, codes, 16, idim);
    EXPECT_EQ(jpak[0], kJunk);
    EXPECT_EQ(codes[0], kJunk);
  }
  sbytesb({}, {}, 16, 0);  // empty spans are fine when nothing is moved
}

// Independent model of the layout: the slot formula evaluated per code, with
// the divisions the fast path avoids.
std::vector<std::int64_t> model_pack(const std::vector<std::int64_t>& codes, std::int64_t nbits) {
  // Rounded down, so bits that do not fill a code stay spare: 10 bits give 3 codes a half and 6 a
  // word.
  const std::int64_t per_half = 32 / nbits;
  const std::int64_t per_word = 2 * per_half;
  // The cap at 31 makes the mask 0x7FFFFFFF for both 31 and 32 bits, so the top bit of a 32-bit
  // field stays 0.
  const std::uint64_t mask = (std::uint64_t{1} << std::min<std::int64_t>(nbits, 31)) - 1;
  const auto n = static_cast<std::int64_t>(codes.size());
  // Rounds the word count up: 7 codes at 6 a word need (7 + 5) / 6 = 2 words. The words start at
  // zero because the loop only ORs codes in.
  std::vector<std::uint64_t> words(static_cast<std::size_t>((n + per_word - 1) / per_word), 0);
  for (std::int64_t m = 0; m < n; ++m) {
    const std::int64_t k = m / per_word;
    const std::int64_t h = (m % per_word) / per_half;
    const std::int64_t s = m % per_half;
    // Half 0 is the upper one and slot 0 the highest in its half. At 10 bits, code m = 4 has h = 4
    // / 3 = 1 and s = 4 % 3 = 1, so shift = 0 + (3 - 1 - 1) * 10 = 10; a code of 5 there adds
    // 0x1400.
    const std::int64_t shift = 32 * (1 - h) + (per_half - 1 - s) * nbits;
    words[static_cast<std::size_t>(k)] |=
        (static_cast<std::uint64_t>(codes[static_cast<std::size_t>(m)]) & mask) << shift;
  }
  return std::vector<std::int64_t>(words.begin(), words.end());
}

TEST(Sbytesb, EveryWidthAndCountAgreesWithTheSlotFormula) {
  // The fixed seed gives the same codes in each run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (std::int64_t nbits = 1; nbits <= 32; ++nbits) {
    const std::uint64_t mask = (std::uint64_t{1} << std::min<std::int64_t>(nbits, 31)) - 1;
    // At 1 bit a half holds 32 codes and a word 64, so 31 to 33, 64 and 65 fall at the borders of
    // halves and words.
    for (std::int64_t n : {1, 2, 3, 5, 31, 32, 33, 64, 65, 97, 1000}) {
      std::vector<std::int64_t> codes(static_cast<std::size_t>(n));
      // Full 64-bit values, so bits above the field must be cut off or they would spill into the
      // neighbouring codes.
      for (auto& c : codes) c = static_cast<std::int64_t>(rng());  // wider than the field
      const std::vector<std::int64_t> want = model_pack(codes, nbits);
      // Exactly as many words as the codes need, so a routine asking for one more would stop the
      // run here.
      std::vector<std::int64_t> jpak(want.size(), kJunk);
      sbytesb(jpak, codes, nbits, n);
      ASSERT_EQ(jpak, want) << "nbits " << nbits << " n " << n;

      std::vector<std::int64_t> back(codes.size(), kJunk);
      gbytesb(jpak, back, nbits, n);
      for (std::size_t i = 0; i < codes.size(); ++i) {
        // The codes come back masked, not as the wider values that were stored.
        ASSERT_EQ(back[i], static_cast<std::int64_t>(static_cast<std::uint64_t>(codes[i]) & mask))
            << "nbits " << nbits << " n " << n << " code " << i;
      }
    }
  }
}

TEST(SbytesbDeathTest, IllegalWidthPrintsItsLineAndAborts) {
  struct Case {
    std::int64_t nbits;
    bool store;
    const char* line;
  } cases[] = {
      {33, true, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL."},
      {0, true, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL."},
      {-4, true, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL."},
      {33, false, "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL."},
      {0, false, "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL."},
  };
  // Widths below 1 print the same line as those above 32. The array sizes are ample, so the width
  // alone ends the run.
  for (const Case& c : cases) {
    PrintedLines printed;
    std::vector<std::int64_t> jpak(4, 0);
    std::vector<std::int64_t> codes(4, 1);
    EXPECT_EXIT(
        {
          printed.capture();
          if (c.store) {
            sbytesb(jpak, codes, c.nbits, 4);
          } else {
            gbytesb(jpak, codes, c.nbits, 4);
          }
        },
        ExitedWithCode(134), "run aborted");
    // Exactly one line: the run stops at the width check and prints nothing about the machine.
    EXPECT_EQ(printed.lines(), std::vector<std::string>{c.line}) << c.nbits;
  }
}

TEST(SbytesbDeathTest, IllegalMachineTypePrintsItsLineAndAborts) {
  for (bool store : {true, false}) {
    PrintedLines printed;
    std::vector<std::int64_t> jpak(1, 0);
    std::vector<std::int64_t> codes(1, 1);
    // Model 3 is neither 1, 2 nor the unfilled 0. The width 16 used with it is legal, so the width
    // check passes and the machine check is reached.
    const runtime::Machtyp odd{3, 1};
    EXPECT_EXIT(
        {
          printed.capture();
          if (store) {
            sbytesb(jpak, codes, 16, 1, odd);
          } else {
            gbytesb(jpak, codes, 16, 1, odd);
          }
        },
        ExitedWithCode(134), "run aborted");
    EXPECT_EQ(printed.lines(),
              std::vector<std::string>{store ? "0*** ERROR *** SBYTESB: ILLEGAL MACHINE TYPE."
                                             : "0*** ERROR *** GBYTESB: ILLEGAL MACHINE TYPE."});
  }
}

TEST(Sbytesb, MachineModelNotYetFilledCountsAsTheWordModel) {
  std::vector<std::int64_t> jpak(1, kJunk);
  const std::vector<std::int64_t> codes = {1, 2};
  // The default Machtyp has model 0, which the check replaces with this machine's own. Two 21-bit
  // codes then take one half each.
  sbytesb(jpak, codes, 21, 2, runtime::Machtyp{});
  EXPECT_EQ(jpak[0], hex(0x0000000100000002));
}

}  // namespace
}  // namespace topbin::fieldio
