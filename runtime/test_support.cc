/*
 * Redirects the listing unit to a temporary file and reads that file back.
 */
#include "runtime/test_support.h"

#include <cstdio>

#include "runtime/unit_table.h"
#include "runtime/units.h"
#include "testing/temp_dir.h"

namespace topbin::runtime {

PrintedLines::PrintedLines() : path_(testing::temp_path("printed")) {}

PrintedLines::~PrintedLines() { std::remove(path_.c_str()); }

void PrintedLines::capture() const {
  // Opening keeps an existing file's bytes, so an earlier capture must go first.
  std::remove(path_.c_str());
  open_unit(kListingUnit, path_, FileKind::text);
}

void PrintedLines::release() const { close_unit(kListingUnit); }

// Sees only what reached the file; lines still buffered in the unit appear after release().
std::vector<std::string> PrintedLines::lines() const { return testing::read_lines(path_); }

std::string PrintedLines::text() const { return testing::read_text(path_); }

}  // namespace topbin::runtime
