// The fldinfo command: a thin entry over the inspector.
#include <unistd.h>

#include <string_view>

#include "fldinfo/inspect.h"
#include "runtime/startup.h"

namespace {

int print(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(1, text.data(), text.size());
    if (n <= 0) return 2;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    std::string_view only = argv[1];
    if (only == "--help") return print(topbin::fldinfo::usage_text());
    if (only == "--version") return print(topbin::fldinfo::version_text());
  }
  topbin::runtime::start(argc, argv);
  topbin::fldinfo::fldinfo();
}
