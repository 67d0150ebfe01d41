// Test helper of the runtime tests and the layers above: a temporary file
// that takes the listing unit, so that the lines a routine prints (also in a
// death test's child) can be compared exactly.
#pragma once

#include <string>
#include <vector>

namespace topbin::runtime {

class PrintedLines {
 public:
  PrintedLines();
  ~PrintedLines();
  PrintedLines(const PrintedLines&) = delete;
  PrintedLines& operator=(const PrintedLines&) = delete;

  // Connects the listing unit to the file (emptying it).  Call inside a
  // death-test statement too: the ends of the run flush and close the unit.
  void capture() const;
  // Flushes the listing unit and puts it back on standard output.
  void release() const;
  // Lines printed so far, without their line ends.
  std::vector<std::string> lines() const;
  // What was printed so far, byte for byte.
  std::string text() const;

 private:
  std::string path_;
};

}  // namespace topbin::runtime
