// The programs the end-to-end tests run.  The tests build their field files,
// card decks and expected listings with the shared test helpers, which they
// use unqualified.
#pragma once

#include <string>

#include "testing/file_image.h"
#include "testing/listing_lines.h"
#include "testing/temp_dir.h"

namespace topbin::e2e {

using namespace topbin::testing;

// The built topbin, fldinfo and fieldgen executables.
std::string topbin_exe();
std::string fldinfo_exe();
std::string fieldgen_exe();

}  // namespace topbin::e2e
