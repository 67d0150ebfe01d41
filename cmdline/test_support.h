// Helpers shared by the cmdline tests: a fresh working directory per test,
// whole-file reads and writes, and a kept argument vector for start().
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/startup.h"
#include "runtime/unit_table.h"

namespace topbin::cmdline::testing {

// Runs every test in a new temporary directory, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "cmdline_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    runtime::flush_close_all();
    std::filesystem::current_path(old_dir_);
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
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

  // Names of the entries of the working directory, sorted.
  static std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;

 private:
  std::filesystem::path old_dir_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// `text` as an 80-column card line, blank padded, with its line end.
inline std::string CardLine(const std::string& text) {
  return text + std::string(80 - text.size(), ' ') + "\n";
}

}  // namespace topbin::cmdline::testing
