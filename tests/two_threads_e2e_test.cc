// The run on two threads against the run on one CPU, which reads on one
// thread: the same status, listing, messages and output bytes, on generated
// files at every density written, and on files with a NaN or damage in a
// late record; and beside busy processes, where the helper is often late and
// sits out records that the one-thread reader then reads in the middle of
// the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

// A file of 128 x 64 values a record, enough to be read on two threads.
constexpr std::int64_t kPoints = 128 * 64;

struct Generated {
  const char* what;
  std::vector<std::string> fieldgen_args;  // after the file name
  const char* length;                      // the chunk length card
  // Changes the generated file (offsets in bytes for density 1 records).
  void (*damage)(std::string& file);
  int status;  // of both runs
};

// Writes the case's input (fieldgen's file, then its damage) and its card
// into `dir`.
void make_input(TempDir& dir, const Generated& c) {
  std::vector<std::string> args{"in.fld"};
  args.insert(args.end(), c.fieldgen_args.begin(), c.fieldgen_args.end());
  const RunResult made = dir.run(fieldgen_exe(), "fieldgen", args);
  ASSERT_EQ(made.status, 0) << made.err;
  if (c.damage != nullptr) {
    std::string file = dir.read("in.fld");
    c.damage(file);
    dir.write("in.fld", file);
  }
  dir.write("cards", card({c.length}));
}

// Where data word i of density-1 record r (from 1) starts.
std::size_t d1_word(std::int64_t r, std::int64_t i) {
  const auto field = static_cast<std::size_t>(72 + 8 + 8 * kPoints);
  return static_cast<std::size_t>(r - 1) * field + 76 + 8 * static_cast<std::size_t>(i);
}

void put_nan(std::string& f, std::size_t at) {
  const unsigned char nan[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x7F};
  for (std::size_t b = 0; b < 8; ++b) f[at + b] = static_cast<char>(nan[b]);
}

const Generated kCases[] = {
    {"density 1 with missing points, an incomplete last chunk",
     {"--grid", "128x64", "--records", "23", "--density", "1", "--missing", "0.05"},
     "7",
     nullptr,
     0},
    {"density 2", {"--grid", "128x64", "--records", "21", "--density", "2"}, "10", nullptr, 0},
    {"density 3", {"--grid", "128x64", "--records", "21", "--density", "3"}, "10", nullptr, 0},
    {"density 4", {"--grid", "128x64", "--records", "25", "--density", "4"}, "4", nullptr, 0},
    {"density 4 in chunks longer than a batch",
     {"--grid", "128x64", "--records", "75", "--density", "4"},
     "70",
     nullptr,
     0},
    {"density 1, a NaN in a late record's upper half",
     {"--grid", "128x64", "--records", "23", "--density", "1"},
     "10",
     [](std::string& f) { put_nan(f, d1_word(17, kPoints - 3)); },
     136},
    {"density 1, a NaN in a late chunk's first record",
     {"--grid", "128x64", "--records", "23", "--density", "1"},
     "10",
     [](std::string& f) { put_nan(f, d1_word(21, 5)); },
     136},
    {"density 1, cut inside a late data record",
     {"--grid", "128x64", "--records", "23", "--density", "1"},
     "10",
     [](std::string& f) { f.resize(d1_word(22, 7000)); },
     134},
    {"density 1, unequal markers in a late record",
     {"--grid", "128x64", "--records", "23", "--density", "1"},
     "10",
     [](std::string& f) { f[d1_word(16, kPoints)] ^= 8; },
     134},
};

TEST(TwoThreads, SameRunAsOneThread) {
  if (available_cpus() < 2) {
    GTEST_SKIP() << "one CPU only: the two-thread reading cannot be compared here";
  }
  for (const Generated& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_input(dir, c);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<std::string> topbin_args{"in.fld", "out.fld", "cards"};

    const RunResult two = dir.run(topbin_exe(), "topbin", topbin_args, false, -1, Cpus::all);
    const std::string two_output = dir.read("out.fld");
    const RunResult one = dir.run(topbin_exe(), "topbin", topbin_args, false, -1, Cpus::one);
    EXPECT_EQ(two.status, c.status) << two.err;
    EXPECT_EQ(one.status, two.status);
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(one.err, two.err);
    EXPECT_EQ(dir.read("out.fld"), two_output);
    EXPECT_FALSE(two_output.empty());
  }
}

inline void pause_cpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  asm volatile("" ::: "memory");
#endif
}

// Two processes that spin on the CPUs while they live: a machine busy with
// other work, where the helper thread is descheduled often.
class BusyNeighbours {
 public:
  BusyNeighbours() {
    for (pid_t& pid : pids_) {
      pid = fork();
      if (pid == 0) {
        // Spins until killed; only async-signal-safe work after fork.
        for (;;) pause_cpu();
      }
    }
  }
  ~BusyNeighbours() {
    for (pid_t pid : pids_) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  BusyNeighbours(const BusyNeighbours&) = delete;
  BusyNeighbours& operator=(const BusyNeighbours&) = delete;

 private:
  pid_t pids_[2] = {};
};

const Generated kBusy[] = {
    {"density 1 with missing points",
     {"--grid", "128x64", "--records", "400", "--density", "1", "--missing", "0.05"},
     "7",
     nullptr,
     0},
    {"density 3", {"--grid", "128x64", "--records", "300", "--density", "3"}, "10", nullptr, 0},
    {"density 1, a NaN in a late record",
     {"--grid", "128x64", "--records", "400", "--density", "1"},
     "10",
     [](std::string& f) { put_nan(f, d1_word(377, kPoints / 2)); },
     136},
    {"density 1, cut inside a late data record",
     {"--grid", "128x64", "--records", "400", "--density", "1"},
     "9",
     [](std::string& f) { f.resize(d1_word(390, 100)); },
     134},
};

TEST(TwoThreads, SameRunAsOneThreadBesideBusyProcesses) {
  if (available_cpus() < 2) {
    GTEST_SKIP() << "one CPU only: the two-thread reading cannot be compared here";
  }
  for (const Generated& c : kBusy) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_input(dir, c);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<std::string> topbin_args{"in.fld", "out.fld", "cards"};
    const RunResult one = dir.run(topbin_exe(), "topbin", topbin_args, false, -1, Cpus::one);
    EXPECT_EQ(one.status, c.status) << one.err;
    const std::string expected = dir.read("out.fld");
    EXPECT_FALSE(expected.empty());
    BusyNeighbours busy;
    for (int run = 0; run < 3; ++run) {
      const RunResult two = dir.run(topbin_exe(), "topbin", topbin_args, false, -1, Cpus::all);
      EXPECT_EQ(two.status, one.status) << "run " << run;
      EXPECT_EQ(two.out, one.out) << "run " << run;
      EXPECT_EQ(two.err, one.err) << "run " << run;
      EXPECT_TRUE(dir.read("out.fld") == expected) << "run " << run;
    }
  }
}

// The fields of a field file, each its label record and data record.
std::vector<std::string> fields_of(const std::string& file) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at + 4 <= file.size()) {
    std::size_t end = at;
    for (int record = 0; record < 2 && end + 4 <= file.size(); ++record) {
      std::uint32_t length = 0;
      for (int b = 3; b >= 0; --b) {
        length = length << 8 | static_cast<unsigned char>(file[end + static_cast<std::size_t>(b)]);
      }
      end += 8 + length;
    }
    fields.push_back(file.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Files whose density changes from record to record: field i comes from a
// file generated at density densities[i % size], so every record is a
// well-formed field of the grid, and the split of a record differs from
// the one before.
struct Mixed {
  const char* grid;
  std::vector<int> densities;
  int records;
  const char* length;
};

const Mixed kMixed[] = {
    {"128x64", {4, 4, 2, 4}, 4, "4"},
    {"256x128", {4, 2}, 64, "64"},
    {"114x72", {1, 2}, 64, "64"},
    {"114x72", {1, 2, 3, 4}, 40, "7"},
};

TEST(TwoThreads, DensitiesThatChangeFromRecordToRecord) {
  if (available_cpus() < 2) {
    GTEST_SKIP() << "one CPU only: the two-thread reading cannot be compared here";
  }
  for (const Mixed& c : kMixed) {
    SCOPED_TRACE(c.grid + std::string(" from ") + std::to_string(c.densities.size()) +
                 " densities in turn");
    TempDir dir;
    std::vector<std::vector<std::string>> by_density;
    for (int density : c.densities) {
      const RunResult made =
          dir.run(fieldgen_exe(), "fieldgen",
                  {"d.fld", "--grid", c.grid, "--records", std::to_string(c.records), "--density",
                   std::to_string(density), "--seed", std::to_string(density)});
      ASSERT_EQ(made.status, 0) << made.err;
      by_density.push_back(fields_of(dir.read("d.fld")));
      ASSERT_EQ(by_density.back().size(), static_cast<std::size_t>(c.records));
    }
    std::string file;
    for (std::size_t r = 0; r < static_cast<std::size_t>(c.records); ++r) {
      file += by_density[r % by_density.size()][r];
    }
    dir.write("in.fld", file);
    dir.write("cards", card({c.length}));
    const std::vector<std::string> args{"in.fld", "out.fld", "cards"};
    const RunResult one = dir.run(topbin_exe(), "topbin", args, false, -1, Cpus::one);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string expected = dir.read("out.fld");
    // A race shows in some runs only.
    for (int run = 0; run < 3; ++run) {
      const RunResult two = dir.run(topbin_exe(), "topbin", args, false, -1, Cpus::all);
      EXPECT_EQ(two.status, 0) << two.err;
      EXPECT_EQ(two.out, one.out);
      EXPECT_TRUE(dir.read("out.fld") == expected) << "run " << run;
    }
  }
}

}  // namespace
}  // namespace topbin::e2e
