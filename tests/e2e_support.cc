/*
 * Wraps the three executable constants in functions returning a fresh std::string per call.
 */
#include "tests/e2e_support.h"

namespace topbin::e2e {

std::string topbin_exe() { return TOPBIN_EXE; }
std::string fldinfo_exe() { return FLDINFO_EXE; }
std::string fieldgen_exe() { return FIELDGEN_EXE; }

}  // namespace topbin::e2e
