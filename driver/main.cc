// The topbin command: a thin entry over the driver.
#include "driver/topbin.h"
#include "driver/usage.h"
#include "runtime/startup.h"
#include "runtime/stop_signals.h"

int main(int argc, char** argv) {
  int status = 0;
  if (topbin::runtime::take_options(argc, argv, topbin::driver::usage_text(),
                                    topbin::driver::version_text(), status)) {
    return status;
  }
  topbin::runtime::start(argc, argv);
  // A size limit or a closed pipe is a failed write; a termination signal
  // keeps whole fields.
  topbin::runtime::install_stop_signals();
  topbin::driver::topbin();
}
