// Usage and version texts of the topbin command.
#pragma once

#include <string_view>

namespace topbin::driver {

std::string_view usage_text();
std::string_view version_text();

}  // namespace topbin::driver
