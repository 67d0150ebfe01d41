// Runs every file of the fuzz corpora and regression inputs through its
// target, as the fuzzer would.  A property failure aborts the process, which
// fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int fuzz_field_reader_entry(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_cards_entry(const std::uint8_t* data, std::size_t size);
extern "C" int fuzz_pack_roundtrip_entry(const std::uint8_t* data, std::size_t size);

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

// Files of corpus/<target> and regressions/<target>, sorted.
std::vector<std::filesystem::path> inputs_of(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const char* set : {"corpus", "regressions"}) {
    const std::filesystem::path dir = std::filesystem::path(TOPBIN_FUZZ_DIR) / set / target;
    // A target may lack either directory. A missing one just adds no files, and the counts checked
    // in the tests show when too few remain.
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
  }
  // The directory iterator promises no order, so sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::size_t replay(const std::string& target, Entry entry) {
  const std::vector<std::filesystem::path> files = inputs_of(target);
  for (const auto& file : files) {
    // Names the input in the message of a failed EXPECT_EQ; an abort inside entry ends the process
    // before any such message.
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // Exactly as long as the file; an empty file is still replayed, with size 0.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    EXPECT_EQ(entry(data.data(), data.size()), 0);
  }
  // The count lets the tests fail when no input was found, where the loop alone would run zero
  // times and pass.
  return files.size();
}

// More than 5 means at least six files over both directories together.
TEST(FuzzReplay, FieldReader) {
  EXPECT_GT(replay("fuzz_field_reader", fuzz_field_reader_entry), 5u);
}

TEST(FuzzReplay, Cards) { EXPECT_GT(replay("fuzz_cards", fuzz_cards_entry), 5u); }

TEST(FuzzReplay, PackRoundTrip) {
  EXPECT_GT(replay("fuzz_pack_roundtrip", fuzz_pack_roundtrip_entry), 5u);
}

}  // namespace
