// The topbin command: a thin entry over the driver.
#include "driver/topbin.h"
#include "driver/usage.h"
#include "runtime/startup.h"

int main(int argc, char** argv) {
  int status = 0;
  if (topbin::runtime::answer_help_or_version(argc, argv, topbin::driver::usage_text(),
                                              topbin::driver::version_text(), status)) {
    return status;
  }
  topbin::runtime::start(argc, argv);
  topbin::driver::topbin();
}
