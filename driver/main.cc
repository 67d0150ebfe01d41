// The topbin command: a thin entry over the driver.
#include <unistd.h>

#include <string_view>

#include "driver/topbin.h"
#include "driver/usage.h"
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
  // Alone on the command line, these answer and touch no file.
  if (argc == 2) {
    std::string_view only = argv[1];
    if (only == "--help") return print(topbin::driver::usage_text());
    if (only == "--version") return print(topbin::driver::version_text());
  }
  topbin::runtime::start(argc, argv);
  topbin::driver::topbin();
}
