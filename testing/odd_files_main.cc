// Writes the corpus of odd field files and its table of verdicts
// (odd_files.h) into a directory, for the readers that are not C++ tests:
//   odd_files_corpus DIR
#include <cstdio>
#include <string>

#include "testing/odd_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: odd_files_corpus DIR\n", stderr);
    return 2;
  }
  std::string error;
  if (!topbin::testing::write_odd_files(argv[1], error)) {
    std::fprintf(stderr, "odd_files_corpus: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
