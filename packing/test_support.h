// Test helper of the packing tests and the layers above: a temporary file
// that takes unit 6, so that the lines a routine prints can be compared
// exactly.
#pragma once

#include <string>
#include <vector>

namespace topbin::packing {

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

}  // namespace topbin::packing
