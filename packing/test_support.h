// Test helpers of the packing tests: a temporary file that takes unit 6, so
// that the lines a routine prints can be compared exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace topbin::packing::testing {

// A word written as its hexadecimal bit pattern.
inline std::int64_t hex(std::uint64_t w) { return static_cast<std::int64_t>(w); }
// Filler for words a routine must not touch.
inline constexpr std::int64_t kJunk = static_cast<std::int64_t>(0xA5A5A5A5A5A5A5A5ull);

class PrintedLines {
 public:
  PrintedLines();
  ~PrintedLines();
  PrintedLines(const PrintedLines&) = delete;
  PrintedLines& operator=(const PrintedLines&) = delete;

  // Connects unit 6 to the file (emptying it).  Call inside a death-test
  // statement too: the ends of the run flush and close the unit.
  void capture() const;
  // Puts unit 6 back on standard output.
  void release() const;
  // Lines printed so far, without their line ends.
  std::vector<std::string> lines() const;

 private:
  std::string path_;
};

}  // namespace topbin::packing::testing
