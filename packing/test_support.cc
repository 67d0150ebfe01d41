/*
 * Sends unit 6 to a temporary file whose lines can be read back; the destructor deletes the file
 * but does not close the unit, so release() comes first.
 */
#include "packing/test_support.h"

#include <cstdio>

#include "runtime/unit_table.h"
#include "testing/temp_dir.h"

namespace topbin::packing {

PrintedLines::PrintedLines() : path_(testing::temp_path("printed")) {}

PrintedLines::~PrintedLines() { std::remove(path_.c_str()); }

void PrintedLines::capture() const {
  // Drops lines left by an earlier capture.
  std::remove(path_.c_str());
  runtime::open_unit(6, path_, runtime::FileKind::text);
}

void PrintedLines::release() const { runtime::close_unit(6); }

std::vector<std::string> PrintedLines::lines() const { return testing::read_lines(path_); }

}  // namespace topbin::packing
