// The topbin command: a thin entry over the driver.
#include "driver/topbin.h"
#include "driver/usage.h"
#include "runtime/startup.h"
#include "runtime/stop_signals.h"

int main(int argc, char** argv) {
  // First of all: a size limit or a closed pipe is a failed write, and a
  // termination signal at any moment ends the run with its line.
  topbin::runtime::install_stop_signals();
  int status = 0;
  if (topbin::runtime::take_options(argc, argv, topbin::driver::usage_text(),
                                    topbin::driver::version_text(), status)) {
    return status;
  }
  topbin::runtime::start(argc, argv);
  topbin::driver::topbin();
}
