// The fixture of the cmdline tests: a fresh working directory per test (from
// the shared test helpers), every unit flushed and closed before it goes,
// and a kept argument vector for start().
#pragma once

#include <string>
#include <vector>

#include "runtime/startup.h"
#include "runtime/unit_table.h"
#include "testing/temp_dir.h"

namespace topbin::cmdline {

class WorkDirTest : public testing::TempDirTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(runtime::flush_close_all().ok());
    TempDirTest::TearDown();
  }

  // Starts the run-time as if invoked as `args` (program name first).  The
  // strings stay alive for the whole test, as start() keeps the pointers.
  void Start(const std::vector<std::string>& args) {
    args_ = args;
    argv_.clear();
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    runtime::start(static_cast<int>(args_.size()), argv_.data());
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

}  // namespace topbin::cmdline
