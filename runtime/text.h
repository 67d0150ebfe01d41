// Small text helpers shared by the layers.
#pragma once

#include <string_view>

namespace topbin::runtime {

// `text` without its trailing blanks (only ' ', as the suite pads names and
// cards); empty when it is all blanks.
constexpr std::string_view trim_trailing_blanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

}  // namespace topbin::runtime
