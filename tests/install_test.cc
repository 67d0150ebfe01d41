// The manual pages, the --help texts and the installed tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string source_file(const std::string& relative) {
  return std::string(SOURCE_ROOT) + "/" + relative;
}

// The full path of `program` on PATH, "" when it is not there.
std::string on_path(const std::string& program) {
  std::stringstream path(env("PATH"));
  std::string dir;
  while (std::getline(path, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Reads the decimal number that `text` starts with and checks that `after`
// follows it; false when either is not there.
bool number_then(std::string_view text, std::string_view after, int& n) {
  std::size_t digits = 0;
  n = 0;
  while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9') {
    n = 10 * n + (text[digits] - '0');
    ++digits;
  }
  return digits > 0 && text.substr(digits).starts_with(after);
}

// The lines of `text` from the line that starts with `first` up to the next
// line that starts with `stop` (not included), or to the end when `stop` is
// empty.
std::vector<std::string> section(const std::string& text, std::string_view first,
                                 std::string_view stop) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (inside && !stop.empty() && line.starts_with(stop)) break;
    if (line.starts_with(first)) inside = true;
    if (inside) lines.push_back(line);
  }
  return lines;
}

// The statuses of the exit-status list of a --help text: lines of blanks, a
// number and two blanks, after "Exit status:".
std::set<int> help_statuses(const std::string& help) {
  std::set<int> found;
  for (const std::string& line : section(help, "Exit status:", "")) {
    const std::size_t start = line.find_first_not_of(' ');
    int n = 0;
    if (start > 0 && start != std::string::npos &&
        number_then(std::string_view(line).substr(start), "  ", n)) {
      found.insert(n);
    }
  }
  return found;
}

// The statuses of a manual's EXIT STATUS section: ".TP" then ".B n" at the
// section's own level (not inside a nested .RS block).
std::set<int> manual_statuses(const std::string& page) {
  std::set<int> found;
  std::string previous;
  int depth = 0;
  for (const std::string& line : section(page, ".SH EXIT STATUS", ".SH ")) {
    if (line == ".RS") ++depth;
    if (line == ".RE") --depth;
    int n = 0;
    if (depth == 0 && previous == ".TP" && line.starts_with(".B ") &&
        number_then(std::string_view(line).substr(3), "", n) &&
        line.size() == 3 + std::to_string(n).size()) {
      found.insert(n);
    }
    previous = line;
  }
  return found;
}

// The statuses a text names in prose: the numbers after "exit status ",
// separated by ", " ("exit status 2", "exit status 130, 143, 129"), with
// line breaks read as blanks.
std::set<int> statuses_named(const std::string& text) {
  std::string flat;
  for (char c : text) {
    const char blank = (c == '\n' || c == '\t') ? ' ' : c;
    if (blank == ' ' && !flat.empty() && flat.back() == ' ') continue;
    flat.push_back(blank);
  }
  std::set<int> found;
  constexpr std::string_view kLead = "exit status ";
  for (std::size_t at = flat.find(kLead); at != std::string::npos; at = flat.find(kLead, at + 1)) {
    std::string_view rest = std::string_view(flat).substr(at + kLead.size());
    int n = 0;
    while (number_then(rest, "", n)) {
      found.insert(n);
      const std::size_t digits = std::to_string(n).size();
      if (!rest.substr(digits).starts_with(", ")) break;
      rest = rest.substr(digits + 2);
    }
  }
  return found;
}

TEST(Manual, PagesRenderWithoutWarnings) {
  const std::string groff = on_path("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  TempDir dir;
  for (const char* page : {"man/topbin.1", "man/fldinfo.1", "man/fieldgen.1"}) {
    RunResult r = dir.run(groff, "groff", {"-man", "-ww", "-z", source_file(page)});
    EXPECT_EQ(r.status, 0) << page;
    EXPECT_EQ(r.out, "") << page;
    EXPECT_EQ(r.err, "") << page;
  }
}

TEST(Manual, ExitStatusesAgreeWithHelpAndDocuments) {
  TempDir dir;
  const std::set<int> topbin_statuses{0, 2, 3, 70, 129, 130, 134, 136, 143};
  RunResult help = dir.run(TOPBIN_EXE, "topbin", {"--help"});
  EXPECT_EQ(help_statuses(help.out), topbin_statuses);
  EXPECT_EQ(manual_statuses(read_text(source_file("man/topbin.1"))), topbin_statuses);
  // The manual page lists every status; the README and the behaviour notes
  // name some in prose, and only statuses the program has.
  for (const char* document : {"README.md", "docs/behaviour.md"}) {
    const std::set<int> named = statuses_named(read_text(source_file(document)));
    EXPECT_FALSE(named.empty()) << document;
    for (int status : named)
      EXPECT_TRUE(topbin_statuses.contains(status)) << document << ": " << status;
  }

  const std::set<int> fldinfo_statuses{0, 2, 70, 134, 136};
  help = dir.run(FLDINFO_EXE, "fldinfo", {"--help"});
  EXPECT_EQ(help_statuses(help.out), fldinfo_statuses);
  EXPECT_EQ(manual_statuses(read_text(source_file("man/fldinfo.1"))), fldinfo_statuses);
}

TEST(Manual, VersionAgreesWithThePages) {
  TempDir dir;
  RunResult topbin = dir.run(TOPBIN_EXE, "topbin", {"--version"});
  RunResult fldinfo = dir.run(FLDINFO_EXE, "fldinfo", {"--version"});
  RunResult fieldgen = dir.run(FIELDGEN_EXE, "fieldgen", {"--version"});
  EXPECT_EQ(topbin.out, "topbin 1.0.0\n");
  EXPECT_EQ(fldinfo.out, "fldinfo 1.0.0\n");
  EXPECT_EQ(fieldgen.out, "fieldgen 1.0.0\n");
  for (const char* page : {"man/topbin.1", "man/fldinfo.1", "man/fieldgen.1"}) {
    const std::string text = read_text(source_file(page));
    const std::string title = text.substr(0, text.find('\n'));
    EXPECT_NE(title.find("\"topbin 1.0.0\""), std::string::npos) << page << ": " << title;
  }
}

TEST(Manual, HelpAndVersionExitZeroAndTouchNoFile) {
  struct Case {
    const char* exe;
    const char* name;
    const char* arg;
    const char* starts;
  };
  const Case cases[] = {
      {TOPBIN_EXE, "topbin", "--help", "Usage: topbin infile outfile [cardfile [listfile]]\n"},
      {TOPBIN_EXE, "topbin", "-h", "Usage: topbin infile outfile [cardfile [listfile]]\n"},
      {TOPBIN_EXE, "topbin", "--version", "topbin "},
      {FLDINFO_EXE, "fldinfo", "--help", "Usage: fldinfo FILE [FILE ...]\n"},
      {FLDINFO_EXE, "fldinfo", "-h", "Usage: fldinfo FILE [FILE ...]\n"},
      {FLDINFO_EXE, "fldinfo", "--version", "fldinfo "},
      {FIELDGEN_EXE, "fieldgen", "--help", "Usage: fieldgen OUTPUT [--grid NLONxNLAT]"},
      {FIELDGEN_EXE, "fieldgen", "-h", "Usage: fieldgen OUTPUT [--grid NLONxNLAT]"},
      {FIELDGEN_EXE, "fieldgen", "--version", "fieldgen "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult r = dir.run(c.exe, c.name, {c.arg});
    EXPECT_EQ(r.status, 0) << c.name << " " << c.arg;
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.name << " " << c.arg;
    EXPECT_EQ(r.err, "") << c.name << " " << c.arg;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name << " " << c.arg;
    // -h is --help, to the byte.
    if (std::string_view(c.arg) == "-h") {
      EXPECT_EQ(r.out, dir.run(c.exe, c.name, {"--help"}).out) << c.name;
    }
  }
}

TEST(Install, TreeHoldsTheProgramsAndTheirManuals) {
  const std::string build = BUILD_ROOT;
  TempDir dir;
  const std::string prefix = dir.file("prefix");
  RunResult r = dir.run(CMAKE_COMMAND_PATH, "cmake", {"--install", build, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* program : {"bin/topbin", "bin/fldinfo", "bin/fieldgen"}) {
    const std::string path = prefix + "/" + program;
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << program;
  }
  for (const char* page : {"topbin.1", "fldinfo.1", "fieldgen.1"}) {
    EXPECT_EQ(read_text(prefix + "/share/man/man1/" + page),
              read_text(source_file(std::string("man/") + page)))
        << page;
  }
  ASSERT_NE(read_text(prefix + "/share/man/man1/topbin.1"), "");

  // The installed programs run from their new place.
  r = dir.run(prefix + "/bin/fldinfo", "fldinfo", {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fldinfo 1.0.0\n");
  r = dir.run(prefix + "/bin/topbin", "topbin", {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "topbin 1.0.0\n");
  r = dir.run(prefix + "/bin/fieldgen", "fieldgen", {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fieldgen 1.0.0\n");
}

}  // namespace
}  // namespace topbin::e2e
