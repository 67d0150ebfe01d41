// End-to-end runs of the command line: refusals and what they leave behind,
// field files that are not named, standard output as the output field file,
// CR LF card decks and the help option.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace topbin::e2e {
namespace {

// Two density-1 records of two values; one chunk of length 2 takes both.
const Label kFirst = grid(1, 2, 1, 1);
const Label kSecond = grid(2, 2, 1, 1);
const std::string kInput = field1(kFirst, {1.0, 5.0}) + field1(kSecond, {3.0, 2.0});
// The chunk's point-wise maximum under the label of its last record.
const std::string kOutput = field1(kSecond, {3.0, 5.0});

const std::string kUsage = "Usage: topbin infile outfile [cardfile [listfile]]\n";

// The card with the chunk length 2 in columns 11-20, as the capture writes
// it: 80 columns and a line feed.
const std::string kCard2 = std::string(19, ' ') + "2" + std::string(60, ' ') + "\n";

// The listing of the run over kInput with one card "2", after its echo.
std::string listing_after_echo() {
  return " READ IN" + v22(7) + "  INPUT PARAMETERS.\n USING" + v22(1) +
         "  NONZERO INPUT PARAMETERS.\n  CHUNK LENGTH(S) =" + v22(2) +
         "\n  SAVE ONLY COMPLETE BINS = F\n" + prtlab_line(kFirst) + prtlab_line(kSecond) +
         count_lines(2, 1) + end_line(0);
}

std::string jclpnt_end(std::int64_t n) { return termination_line("JCLPNT", n) + "\n"; }

// --- Standard output as the output field file ------------------------------

// The test's runner sends standard output to the regular file ".stdout" in
// the working directory: each name below is that file.
TEST(CmdlineRun, OutputThatIsTheStandardOutputOfTheListingIsRefused) {
  for (const char* output : {"/dev/stdout", "/dev/fd/1", ".stdout"}) {
    SCOPED_TRACE(output);
    TempDir dir;
    dir.write("in.fld", kInput);
    dir.write("cards", card({"2"}));
    const std::vector<std::string> before = dir.entries();
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", output, "cards"});
    EXPECT_EQ(r.status, 134);
    // Only the termination line: no field record went onto the listing.
    EXPECT_EQ(r.out, jclpnt_end(-4));
    EXPECT_EQ(r.err, std::string("topbin: JCLPNT -4: the output field file ") + output +
                         " is the standard output that carries the listing\n");
    EXPECT_EQ(dir.read("in.fld"), kInput);
    EXPECT_EQ(dir.entries(), before);
  }
}

// The null device keeps nothing: a job that throws both the listing and the
// output away (`topbin in /dev/null cards > /dev/null`) runs as before.
TEST(CmdlineRun, NullDeviceAsOutputAndListingIsAccepted) {
  TempDir dir;
  dir.write("in.fld", kInput);
  dir.write("cards", card({"2"}));
  const std::string exe = topbin_exe();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0 || ::dup2(null_fd, 1) < 0 || ::chdir(dir.path().c_str()) != 0) _exit(127);
    ::execl(exe.c_str(), "topbin", "in.fld", "/dev/null", "cards", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With a listing file, standard output carries no listing: the field goes
// there.
TEST(CmdlineRun, OutputOnStandardOutputWhileTheListingIsAFile) {
  TempDir dir;
  dir.write("in.fld", kInput);
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "/dev/stdout", "cards", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kOutput);
  EXPECT_EQ(dir.read("list"),
            " ** topbin(in.fld,/dev/stdout,input=cards,output=list) **\n" + listing_after_echo());
}

// The output field file under another name of the listing file is a second
// name of one file; an existing listing keeps its text, a new one is gone.
TEST(CmdlineRun, OutputThatIsTheListingFileIsRefused) {
  struct Case {
    const char* what;
    bool listing_exists;
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {"existing listing named first by the output",
       true,
       {"in.fld", "list", "cards", "./list"},
       "list and ./list name the same file"},
      {"new listing created by the output's open",
       false,
       {"in.fld", "./list", "cards", "list"},
       "./list and list name the same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", kInput);
    dir.write("cards", card({"2"}));
    if (c.listing_exists) dir.write("list", "old text\n");
    const std::vector<std::string> before = dir.entries();
    RunResult r = dir.run(topbin_exe(), "topbin", c.args);
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.out, jclpnt_end(-4));
    EXPECT_EQ(r.err, "topbin: JCLPNT -4: " + c.reason + "\n");
    EXPECT_EQ(dir.entries(), before);
    if (c.listing_exists) {
      EXPECT_EQ(dir.read("list"), "old text\n");
    }
  }
}

// --- Field files not named --------------------------------------------------

// The run stops after the echo and before the card capture: the job's deck
// keeps this program's cards for a corrected run.
TEST(CmdlineRun, MissingFieldFileStopsBeforeTheCardCapture) {
  const std::string deck = card({"2"}) + "*EOR\n" + card({"9"});
  const std::string no_input = "input field file (argument 1)";
  const std::string no_output = "output field file (argument 2)";
  struct Case {
    std::vector<std::string> args;
    std::string missing;
    std::string out;   // standard output
    std::string list;  // the listing file "list", "" when none
  } cases[] = {
      {{}, no_input + " and no " + no_output, "0** topbin\n", ""},
      {{"in.fld"}, no_output, "0** topbin(in.fld)\n", ""},
      {{"in.fld", "_"}, no_output, "0** topbin(in.fld,_)\n", ""},
      {{"_", "out.fld"}, no_input, "0** topbin(_,out.fld)\n", ""},
      {{"input=cards", "out.fld"}, no_input, "0** topbin(input=cards,out.fld)\n", ""},
      {{"in.fld", "output=list"}, no_output, "", " ** topbin(in.fld,output=list) **\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + c.list);
    TempDir dir;
    dir.write("in.fld", kInput);
    dir.write("cards", card({"2"}));
    dir.write("Input_Cards", deck);
    std::vector<std::string> expected = dir.entries();
    RunResult r = dir.run(topbin_exe(), "topbin", c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "topbin: the command line names no " + c.missing + "\n" + kUsage);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(dir.read("Input_Cards"), deck);
    // Neither Ftn_Unit_5 nor Scratch, nor an output field file the binder
    // created; a named listing stays with its echo.
    if (!c.list.empty()) {
      expected.push_back("list");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(dir.read("list"), c.list);
    }
    EXPECT_EQ(dir.entries(), expected);
  }
}

// --- Refusals -----------------------------------------------------------------

// Each status the command line of topbin can reach: the reason on standard
// error, the termination line on the listing, and no file left that the
// refused run created.
TEST(CmdlineRun, RefusalsStateTheirReasonAndLeaveNoNewFile) {
  const std::string long_name(130, 'o');
  const std::string cut_name = long_name.substr(0, 128);
  const std::string full_slot_warning = "\n*** WARNING: FILE NAME \n    " + cut_name +
                                        "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::int64_t status;
    std::string reason;
    std::string out;   // standard output
    std::string list;  // the listing file "list", "" when none is made
  } cases[] = {
      {"five arguments",
       {"in.fld", "new.fld", "cards", "list", "extra"},
       -2,
       "too many arguments: 5 given, at most 4 taken",
       jclpnt_end(-2),
       ""},
      {"same file twice",
       {"in.fld", "new.fld", "new.cards", "./new.fld"},
       -4,
       "new.fld and ./new.fld name the same file",
       jclpnt_end(-4),
       ""},
      {"same name twice",
       {"new.fld", "new.fld"},
       -4,
       "arguments 1 and 2 both name new.fld",
       jclpnt_end(-4),
       ""},
      {"card deck as output",
       {"in.fld", "Input_Cards"},
       -4,
       "Input_Cards is a file that the card capture rewrites",
       jclpnt_end(-4),
       ""},
      {"second card file",
       {"input=new.cards", "new.fld", "input=other.cards"},
       -5,
       "a second card file input=other.cards: the card file is already named",
       jclpnt_end(-5),
       ""},
      {"name of 130 characters",
       {"in.fld", long_name, "new.cards"},
       -7,
       "the file name " + cut_name + "... is 128 characters or longer",
       full_slot_warning + jclpnt_end(-7),
       ""},
      {"name of 130 characters with a listing file",
       {"in.fld", long_name, "new.cards", "list"},
       -7,
       "the file name " + cut_name + "... is 128 characters or longer",
       "",
       full_slot_warning + jclpnt_end(-7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", kInput);
    dir.write("cards", card({"2"}));
    dir.write("Input_Cards", card({"2"}));
    std::vector<std::string> expected = dir.entries();
    RunResult r = dir.run(topbin_exe(), "topbin", c.args);
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, "topbin: JCLPNT " + std::to_string(c.status) + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, c.out);
    if (!c.list.empty()) {
      expected.push_back("list");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(dir.read("list"), c.list);
    }
    EXPECT_EQ(dir.entries(), expected);
    EXPECT_EQ(dir.read("in.fld"), kInput);
    EXPECT_EQ(dir.read("Input_Cards"), card({"2"}));
  }
}

// --- Line ends ------------------------------------------------------------------

// A deck saved with CR LF line ends reads like its LF version, from a named
// card file and through the capture; the capture writes LF line ends.
TEST(CmdlineRun, CrLfCardsReadLikeLfCards) {
  const std::string crlf_card = std::string(19, ' ') + "2\r\n";
  struct Case {
    const char* what;
    std::string deck;   // Input_Cards, "" for none
    std::string cards;  // the named card file, "" for none
  } cases[] = {
      {"named card file, LF", "", card({"2"})},
      {"named card file, CR LF", "", crlf_card},
      {"named card file, CR ending the file", "", std::string(19, ' ') + "2\r"},
      {"captured deck, LF", card({"2"}) + "*EOR\n" + card({"9"}) + card({"7"}), ""},
      {"captured deck, CR LF",
       crlf_card + "*EOR\r\n" + std::string(19, ' ') + "9\r\n" + std::string(19, ' ') + "7\r\n",
       ""},
  };
  const std::string rest = std::string(19, ' ') + "9" + std::string(60, ' ') + "\n" +
                           std::string(19, ' ') + "7" + std::string(60, ' ') + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("in.fld", kInput);
    std::vector<std::string> args = {"in.fld", "out.fld"};
    std::string echo = "0** topbin(in.fld,out.fld)\n";
    if (!c.cards.empty()) {
      dir.write("cards", c.cards);
      args.push_back("cards");
      echo = "0** topbin(in.fld,out.fld,input=cards)\n";
    }
    if (!c.deck.empty()) dir.write("Input_Cards", c.deck);
    RunResult r = dir.run(topbin_exe(), "topbin", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, echo + listing_after_echo());
    EXPECT_EQ(dir.read("out.fld"), kOutput);
    if (!c.deck.empty()) {
      EXPECT_EQ(dir.read("Ftn_Unit_5"), kCard2);
      EXPECT_EQ(dir.read("Input_Cards"), rest);
    }
  }
}

// A card field that is no number is quoted with its control characters
// shown; only the CR of the line end is taken off.
TEST(CmdlineRun, BadCardFieldIsQuotedVisibly) {
  struct Case {
    std::string card;
    std::string shown;
  } cases[] = {
      {std::string(18, ' ') + "2\r\r\n", std::string(8, ' ') + "2\\r"},
      {std::string(17, ' ') + "1\t2\r\n", std::string(7, ' ') + "1\\t2"},
      {std::string(17, ' ') + "1\x01"
                              "2\n",
       std::string(7, ' ') + "1\\x012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    dir.write("in.fld", kInput);
    dir.write("cards", c.card);
    RunResult r = dir.run(topbin_exe(), "topbin", {"in.fld", "out.fld", "cards"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "topbin: input conversion error on unit 5 (file cards): not a number: \"" +
                         c.shown + "\"\n");
  }
}

// --- Options --------------------------------------------------------------------

// An argument that begins with "-", other than --help, -h and --version given
// alone (the manual tests run those), is an unknown option, refused before
// anything is bound: one line and the usage line, exit 2, no file created,
// the deck untouched.  "--help" and "--version" only come alone.
TEST(CmdlineRun, UnknownOptionsAreRefusedBeforeBinding) {
  const struct {
    std::vector<std::string> args;
    std::string line;  // after "<program>: "
  } cases[] = {
      {{"--bogus", "in.fld"},
       "unknown option --bogus (a file whose name begins with - is named ./--bogus)"},
      {{"in.fld", "-x"}, "unknown option -x (a file whose name begins with - is named ./-x)"},
      {{"-"}, "unknown option - (a file whose name begins with - is named ./-)"},
      {{"--help", "--version"}, "--help is given alone"},
      {{"in.fld", "--version"}, "--version is given alone"},
  };
  const std::string deck = card({"2"}) + "*EOR\n" + card({"9"});
  for (const char* exe : {TOPBIN_EXE, FLDINFO_EXE}) {
    const std::string name = std::filesystem::path(exe).filename().string();
    for (const auto& c : cases) {
      SCOPED_TRACE(name + " " + c.line);
      TempDir dir;
      dir.write("Input_Cards", deck);
      RunResult r = dir.run(exe, name, c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(name + ": " + c.line + "\nUsage: " + name + " ")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"Input_Cards"});
      EXPECT_EQ(dir.read("Input_Cards"), deck);
    }
  }
}

// A lone "--" ends the options: names after it are bound whatever they
// begin with, and "./-name" names such a file too.
TEST(CmdlineRun, DoubleDashEndsTheOptions) {
  TempDir dir;
  dir.write("-in.fld", kInput);
  dir.write("cards", card({"2"}));
  RunResult r = dir.run(topbin_exe(), "topbin", {"--", "-in.fld", "-out.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("0** topbin(-in.fld,-out.fld,input=cards)\n")) << r.out;
  r = dir.run(topbin_exe(), "topbin", {"./-in.fld", "./-out2.fld", "cards"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("-out.fld"), dir.read("./-out2.fld"));
  EXPECT_FALSE(dir.read("-out.fld").empty());
  RunResult info = dir.run(fldinfo_exe(), "fldinfo", {"--", "-out.fld"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(info.out.starts_with(" GRID")) << info.out;
}

}  // namespace
}  // namespace topbin::e2e
