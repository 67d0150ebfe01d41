// The fldinfo command: a thin entry over the inspector.
#include "fldinfo/inspect.h"
#include "runtime/startup.h"

int main(int argc, char** argv) {
  int status = 0;
  if (topbin::runtime::take_options(argc, argv, topbin::fldinfo::usage_text(),
                                    topbin::fldinfo::version_text(), status)) {
    return status;
  }
  topbin::runtime::start(argc, argv);
  topbin::fldinfo::fldinfo();
}
