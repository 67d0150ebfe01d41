#include "packing/test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "runtime/unit_table.h"

namespace topbin::packing::testing {

PrintedLines::PrintedLines() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir != nullptr ? dir : "/tmp") + "/packing_testXXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd >= 0) ::close(fd);
  path_ = tmpl;
}

PrintedLines::~PrintedLines() { std::remove(path_.c_str()); }

void PrintedLines::capture() const {
  std::remove(path_.c_str());
  runtime::open_unit(6, path_, runtime::FileKind::text);
}

void PrintedLines::release() const { runtime::close_unit(6); }

std::vector<std::string> PrintedLines::lines() const {
  std::vector<std::string> out;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace topbin::packing::testing
