#include "cmdline/jclpnt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cmdline/test_support.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "testing/listing_lines.h"

namespace topbin::cmdline {
namespace {

using testing::exists;
using testing::read_text;
using testing::write_text;

const std::vector<std::int64_t> kTopbinUnits = {1, 2, 5, 6};

// The termination line of xit("JCLPNT", n) with its line end.
std::string JclpntEnd(std::int64_t n) { return testing::termination_line("JCLPNT", n) + "\n"; }

std::string Padded(const std::string& text) { return text + std::string(128 - text.size(), ' '); }

// Runs the binder as "topbin args..." with standard output, as unit 6 sees
// it, going to the file "stdout.txt".
class JclpntTest : public WorkDirTest {
 protected:
  std::int64_t Bind(const std::vector<std::string>& args,
                    const std::vector<std::int64_t>& units = kTopbinUnits,
                    const BindingNeeds& needs = {}) {
    std::vector<std::string> all = {"topbin"};
    all.insert(all.end(), args.begin(), args.end());
    Start(all);
    std::filesystem::remove("stdout.txt");
    runtime::open_unit(6, "stdout.txt", runtime::FileKind::text);
    std::int64_t nf = static_cast<std::int64_t>(units.size());
    jclpnt(run_, nf, units, needs);
    return nf;
  }
  std::string SlotText(std::int64_t position) const {
    const Slot& s = run_.jclpnta.arg[static_cast<std::size_t>(position - 1)];
    return std::string(s.begin(), s.end());
  }
  static std::string Stdout() {
    EXPECT_TRUE(runtime::flush_close_all().ok());
    return read_text("stdout.txt");
  }
  std::vector<std::int64_t> Iua(std::size_t n) const {
    return std::vector<std::int64_t>(run_.jclpntu.iua, run_.jclpntu.iua + n);
  }

  // The run's records: fresh for every test.
  RunState run_;
};

TEST_F(JclpntTest, NoArgumentsEchoesTheProgramAloneAndCapturesCards) {
  // The machine model is zero until the binder fills it.
  EXPECT_EQ(run_.machtyp.machine, 0);
  EXPECT_EQ(run_.machtyp.intsize, 0);
  write_text("Input_Cards", "         3\n*EOR\n");
  EXPECT_EQ(Bind({}), 2);
  EXPECT_EQ(Iua(3), (std::vector<std::int64_t>{5, 6, 0}));
  EXPECT_EQ(run_.jclpntu.iust[5], -1);
  EXPECT_EQ(run_.jclpntu.iust[6], -1);
  EXPECT_EQ(run_.jclpntu.iust[1], 0);
  EXPECT_EQ(run_.jclpntu.iust[2], 0);
  EXPECT_EQ(run_.jclpntc.fd[1], 3);
  EXPECT_EQ(run_.jclpntc.fd[2], 4);
  EXPECT_EQ(run_.jclpntc.fd[5], 5);
  EXPECT_EQ(run_.jclpntc.fd[6], 6);
  EXPECT_EQ(run_.machtyp.machine, 1);
  EXPECT_EQ(run_.machtyp.intsize, 1);
  EXPECT_EQ(run_.jclpntr.tostdout, kTrue);
  EXPECT_FALSE(runtime::is_connected(1));
  std::string card;
  ASSERT_TRUE(runtime::read_line(5, card).ok());
  EXPECT_EQ(card, "         3" + std::string(70, ' '));
  EXPECT_EQ(Stdout(), "0** topbin\n");
  EXPECT_EQ(read_text("Input_Cards"), "");
}

TEST_F(JclpntTest, NamedCardFileIsReadFromItsStartWithoutCapture) {
  write_text("cards", "    3\n    4\n");
  EXPECT_EQ(Bind({"in", "out", "cards"}), 4);
  EXPECT_EQ(Iua(5), (std::vector<std::int64_t>{5, 6, 1, 2, 0}));
  EXPECT_EQ(run_.jclpntu.iust[1], 1);
  EXPECT_EQ(run_.jclpntu.iust[2], 1);
  EXPECT_EQ(SlotText(1), Padded("in"));
  EXPECT_EQ(SlotText(3), Padded("input=cards"));
  std::string card;
  ASSERT_TRUE(runtime::read_line(5, card).ok());
  EXPECT_EQ(card, "    3");
  EXPECT_EQ(Stdout(), "0** topbin(in,out,input=cards)\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"cards", "in", "out", "stdout.txt"}));
}

TEST_F(JclpntTest, ListingFileKeepsItsOldTextAndGetsTheFramedEcho) {
  write_text("listing", "old line\n");
  Bind({"in", "out", "_", "listing"});
  EXPECT_EQ(run_.jclpntr.tostdout, kFalse);
  EXPECT_EQ(SlotText(3), Padded("_"));
  EXPECT_EQ(SlotText(4), Padded("output=listing"));
  EXPECT_EQ(Stdout(), "");
  EXPECT_EQ(read_text("listing"), "old line\n ** topbin(in,out,_,output=listing) **\n");
  EXPECT_TRUE(exists("Ftn_Unit_5"));
}

struct KeywordCase {
  const char* what;
  std::vector<std::string> args;
  const char* listing;  // file that receives the echo
  std::string echo;
  bool captured;  // the card capture ran

  friend void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.what; }
};

class JclpntKeywordTest : public JclpntTest, public ::testing::WithParamInterface<KeywordCase> {};

TEST_P(JclpntKeywordTest, KeywordNamesTheFileWhateverThePosition) {
  const KeywordCase& c = GetParam();
  write_text("c", "");  // a card file must exist
  Bind(c.args);
  EXPECT_TRUE(runtime::flush_close_all().ok());
  EXPECT_EQ(read_text(c.listing), c.echo);
  EXPECT_EQ(exists("Ftn_Unit_5"), c.captured);
}

INSTANTIATE_TEST_SUITE_P(Forms, JclpntKeywordTest,
                         ::testing::Values(KeywordCase{"output_at_card_position",
                                                       {"in", "out", "output=x"},
                                                       "x",
                                                       " ** topbin(in,out,output=x) **\n",
                                                       true},
                                           KeywordCase{"input_at_listing_position",
                                                       {"in", "out", "_", "input=lst"},
                                                       "input=lst",
                                                       " ** topbin(in,out,_,output=input=lst) **\n",
                                                       true},
                                           KeywordCase{"input_at_first_position",
                                                       {"input=c", "out"},
                                                       "stdout.txt",
                                                       "0** topbin(input=c,out)\n",
                                                       false},
                                           KeywordCase{"several_placeholders",
                                                       {"_", "out", "_", "_"},
                                                       "stdout.txt",
                                                       "0** topbin(_,out,_,_)\n",
                                                       true}),
                         [](const ::testing::TestParamInfo<KeywordCase>& info) {
                           return std::string(info.param.what);
                         });

TEST_F(JclpntTest, PlaceholdersLeaveTheirUnitsUnbound) {
  EXPECT_EQ(Bind({"_", "out", "_", "_"}), 3);
  EXPECT_EQ(Iua(4), (std::vector<std::int64_t>{5, 6, 2, 0}));
  EXPECT_EQ(run_.jclpntu.iust[1], 0);
  EXPECT_EQ(run_.jclpntu.iust[2], 1);
  EXPECT_FALSE(runtime::is_connected(1));
  EXPECT_EQ(run_.jclpntr.tostdout, kTrue);
}

struct RefusalCase {
  const char* what;
  std::vector<std::int64_t> units;
  std::vector<std::string> args;
  std::int64_t status;               // the status of the termination line
  std::vector<std::string> entries;  // the working directory afterwards
  std::string reason;                // the line on standard error after "topbin: "

  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }
};

class JclpntRefusalTest : public JclpntTest, public ::testing::WithParamInterface<RefusalCase> {};

// Every file the refused command line made is gone again; the reason is
// written on standard error.
TEST_P(JclpntRefusalTest, EndsTheRunWithItsStatusAndReasonAndLeavesNoNewFile) {
  const RefusalCase& c = GetParam();
  EXPECT_EXIT(Bind(c.args, c.units), ::testing::ExitedWithCode(134),
              "^topbin: " + c.reason + "\n$");
  EXPECT_EQ(read_text("stdout.txt"), JclpntEnd(c.status));
  EXPECT_EQ(Entries(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, JclpntRefusalTest,
    ::testing::Values(
        RefusalCase{"more_than_90_units",
                    std::vector<std::int64_t>(91, 1),
                    {},
                    -1,
                    {"stdout.txt"},
                    "JCLPNT -1: more than 90 units in the call: 91"},
        RefusalCase{"five_arguments",
                    kTopbinUnits,
                    {"a", "b", "c", "d", "e"},
                    -2,
                    {"stdout.txt"},
                    "JCLPNT -2: too many arguments: 5 given, at most 4 taken"},
        RefusalCase{"capture_unit_in_list",
                    {1, -98, 5},
                    {"a"},
                    -3,
                    {"stdout.txt"},
                    "JCLPNT -3: the call names unit 97 or 98, kept for the card capture: -98"},
        RefusalCase{"same_name_twice",
                    kTopbinUnits,
                    {"in", "in"},
                    -4,
                    {"stdout.txt"},
                    "JCLPNT -4: arguments 1 and 2 both name in"},
        RefusalCase{"card_file_named_again",
                    kTopbinUnits,
                    {"in", "out", "cards", "input=cards"},
                    -4,
                    {"stdout.txt"},
                    "JCLPNT -4: arguments 3 and 4 both name input=cards"},
        RefusalCase{"output_is_the_listing_file",
                    kTopbinUnits,
                    {"in", "stdout.txt"},
                    -4,
                    {"stdout.txt"},
                    "JCLPNT -4: the file stdout.txt is the standard output that carries the "
                    "listing"},
        RefusalCase{"input_twice",
                    kTopbinUnits,
                    {"input=a", "input=b"},
                    -5,
                    {"stdout.txt"},
                    "JCLPNT -5: a second card file input=b: the card file is already named"},
        RefusalCase{"input_without_unit_5",
                    {1, 2},
                    {"in", "input=c"},
                    -5,
                    {"stdout.txt"},
                    "JCLPNT -5: a card file input=c, but this program reads no cards"},
        RefusalCase{"argument_on_unit_0",
                    {1, 0},
                    {"in", "x"},
                    -6,
                    {"stdout.txt"},
                    "JCLPNT -6: argument 2, x, falls on a position that takes no file"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

// Another spelling of a file bound earlier is refused before anything is
// opened on it: the listing position would otherwise append the echo to it.
TEST_F(JclpntTest, SameFileUnderAnotherNameIsADuplicate) {
  write_text("data", "precious\n");
  std::filesystem::create_symlink("data", "link");
  std::filesystem::create_hard_link("data", "hard");
  const std::string absolute = (dir_ / "data").string();
  for (const std::string& other : {std::string("./data"), absolute, std::string("link"),
                                   std::string("hard"), std::string("sub/../data")}) {
    SCOPED_TRACE(other);
    std::filesystem::create_directory("sub");
    EXPECT_EXIT(Bind({"data", "out", "_", other}), ::testing::ExitedWithCode(134), "");
    EXPECT_EQ(read_text("stdout.txt"), JclpntEnd(-4));
    EXPECT_EQ(read_text("data"), "precious\n");
  }
}

// The refusal then removes the file that the earlier open created; a file
// that existed before is kept as it was.
TEST_F(JclpntTest, FileCreatedByAnEarlierOpenCountsAsExisting) {
  EXPECT_EXIT(Bind({"new", "./new"}), ::testing::ExitedWithCode(134),
              "^topbin: JCLPNT -4: new and ./new name the same file\n$");
  EXPECT_EQ(read_text("stdout.txt"), JclpntEnd(-4));
  EXPECT_FALSE(exists("new"));

  write_text("old", "kept\n");
  EXPECT_EXIT(Bind({"old", "new", "cards", "./old"}), ::testing::ExitedWithCode(134),
              "^topbin: JCLPNT -4: old and ./old name the same file\n$");
  EXPECT_EQ(read_text("old"), "kept\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"old", "stdout.txt"}));
}

TEST_F(JclpntTest, DifferentPipesAreNotDuplicates) {
  int first[2];
  int second[2];
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(second), 0);
  const std::string in = "/dev/fd/" + std::to_string(first[0]);
  const std::string out = "/dev/fd/" + std::to_string(second[1]);
  EXPECT_EQ(Bind({in, out, "_"}), 4);
  EXPECT_EQ(run_.jclpntu.iust[1], 1);
  EXPECT_EQ(run_.jclpntu.iust[2], 1);
  EXPECT_EQ(Stdout(), "0** topbin(" + in + "," + out + ",_)\n");
  for (int fd : {first[0], first[1], second[0], second[1]}) close(fd);
}

TEST_F(JclpntTest, ListingThatCannotBeOpenedStopsTheRun) {
  EXPECT_EXIT(Bind({"in", "out", "_", "nodir/listing"}), ::testing::ExitedWithCode(2),
              "nodir/listing.*unit 6");
  EXPECT_FALSE(exists("nodir"));
}

// "input=" and a 122-character name fill the 128-character slot, so the name
// may have been cut: the run ends once every file is bound.  One character
// less still fits.
TEST_F(JclpntTest, CardFileNameThatFillsItsSlotEndsTheRun) {
  const std::string name122(122, 'c');
  EXPECT_EXIT(Bind({"in", "out", name122}), ::testing::ExitedWithCode(134),
              "^topbin: JCLPNT -7: the argument input=" + name122 +
                  " is 128 characters or longer with its keyword\n$");
  EXPECT_EQ(read_text("stdout.txt"), "\n*** WARNING: FILE NAME \n    input=" + name122 +
                                         "\n*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.\n" +
                                         JclpntEnd(-7));
  // The refusal takes back the files its opens created.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"stdout.txt"}));

  const std::string name121(121, 'k');
  write_text(name121, "");  // a card file must exist
  EXPECT_EQ(Bind({"in", "out", name121}), 4);
  EXPECT_EQ(Stdout(), "0** topbin(in,out,input=" + name121 + ")\n");
}

// topbin( is 7 characters and each 127-character argument takes 128 with
// its separator: three of them end at column 391, leaving 121 columns.
TEST_F(JclpntTest, ReconstructionOver512CharactersIsCutWithAWarning) {
  const std::vector<std::int64_t> units = {1, 2, 3, 4, 5, 6};
  const std::string a(127, 'a'), b(127, 'b'), c(127, 'c');
  const std::string d = std::string(121, 'd') + "EFGHIJ";
  EXPECT_EQ(Bind({a, b, c, d}, units), 6);
  EXPECT_TRUE(exists("Ftn_Unit_5"));
  EXPECT_EQ(Stdout(), "0** topbin(" + a + "," + b + "," + c + "," + std::string(121, 'd') +
                          "\n\n*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 "
                          "CHARACTERS.\n");

  // An argument that ends exactly at column 512 with its ")" still fits.
  const std::string e(120, 'e');
  Bind({a, b, c, e}, units);
  EXPECT_EQ(Stdout(), "0** topbin(" + a + "," + b + "," + c + "," + e + ")\n");
}

// Required units left unbound stop the run after the echo, before the card
// capture: the deck keeps its cards and no file of the binder stays.
TEST_F(JclpntTest, UnboundRequiredUnitStopsBeforeTheCardCapture) {
  const RequiredUnit required[] = {{1, "input field file", FileUse::read},
                                   {2, "output field file", FileUse::write}};
  const BindingNeeds needs{required, "Usage: topbin in out"};
  const struct {
    std::vector<std::string> args;
    std::string missing;  // a regular expression
    std::string echo;
  } cases[] = {
      {{},
       "input field file \\(argument 1\\) and no output field file \\(argument 2\\)",
       "0** topbin\n"},
      {{"in"}, "output field file \\(argument 2\\)", "0** topbin(in)\n"},
      {{"_", "out"}, "input field file \\(argument 1\\)", "0** topbin(_,out)\n"},
      {{"in", "input=cards"}, "output field file \\(argument 2\\)", "0** topbin(in,input=cards)\n"},
  };
  const std::string deck = "         3\n*EOR\n         4\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo);
    write_text("Input_Cards", deck);
    EXPECT_EXIT(Bind(c.args, kTopbinUnits, needs), ::testing::ExitedWithCode(2),
                "^topbin: the command line names no " + c.missing + "\nUsage: topbin in out\n$");
    EXPECT_EQ(read_text("stdout.txt"), c.echo);
    EXPECT_EQ(read_text("Input_Cards"), deck);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Input_Cards", "stdout.txt"}));
  }
}

TEST_F(JclpntTest, DirectoryModeRegistersTheFirstArgumentWithoutOpeningIt) {
  const char* path = getenv("PATH");
  const std::string old_path = path != nullptr ? path : "";
  setenv("PATH", (std::string(CHKFLDR_STUB_DIR) + ":" + old_path).c_str(), 1);
  std::filesystem::create_directory("grids");
  run_.jclpntd.ldir = kTrue;
  EXPECT_EQ(Bind({"grids", "out"}), 4);
  run_.jclpntd.ldir = kFalse;
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(run_.jclpntd.dirnam, Padded("grids"));
  EXPECT_EQ(run_.jclpntd.lendir, 5);
  EXPECT_EQ(run_.jclpntu.iust[1], 1);
  EXPECT_EQ(Iua(4), (std::vector<std::int64_t>{5, 6, 1, 2}));
  EXPECT_FALSE(runtime::is_connected(1));
  EXPECT_TRUE(runtime::is_connected(2));
  EXPECT_FALSE(exists(".tmp_dirtst"));
}

TEST_F(JclpntTest, AppendModeOpensBoundFilesAtTheirEnd) {
  write_text("log", "first\n");
  write_text("cards", "");
  run_.jclpntp.appndmd = kTrue;
  Bind({"_", "_", "cards", "_", "log"}, {1, 2, 5, 6, -7});
  run_.jclpntp.appndmd = kFalse;
  EXPECT_EQ(run_.jclpntu.iust[7], -1);
  runtime::write_line(7, "second");
  EXPECT_TRUE(runtime::flush_close_all().ok());
  EXPECT_EQ(read_text("log"), "first\nsecond\n");
}

// A required input that names no file is a misspelt name: the run stops
// after the echo and before the card capture, and the binder creates nothing
// (not the input, not the output bound after it).
TEST_F(JclpntTest, AbsentInputStopsBeforeTheCardCapture) {
  const RequiredUnit required[] = {{1, "input field file", FileUse::read},
                                   {2, "output field file", FileUse::write}};
  const BindingNeeds needs{required, "Usage: topbin in out"};
  const std::string deck = "         3\n*EOR\n         4\n";
  write_text("Input_Cards", deck);
  EXPECT_EXIT(Bind({"nosuch", "out"}, kTopbinUnits, needs), ::testing::ExitedWithCode(2),
              "^topbin: the input field file nosuch does not exist\n$");
  EXPECT_EQ(read_text("stdout.txt"), "0** topbin(nosuch,out)\n");
  EXPECT_EQ(read_text("Input_Cards"), deck);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Input_Cards", "stdout.txt"}));
}

// A card file that names no file is a misspelt name too, whatever form
// names it: the run stops after the echo, nothing that the binder opened
// before it is left created, and the card file is not created.
TEST_F(JclpntTest, AbsentCardFileStopsTheRunAndCreatesNothing) {
  const RequiredUnit required[] = {{1, "input field file", FileUse::read},
                                   {2, "output field file", FileUse::write}};
  const BindingNeeds needs{required, "Usage: topbin in out"};
  const struct {
    std::vector<std::string> args;
    std::string echo;
    std::string diagnostic;  // a regular expression
  } cases[] = {
      {{"in", "out", "mnths.crd"},
       "0** topbin(in,out,input=mnths.crd)\n",
       "^topbin: the card file mnths.crd does not exist\n$"},
      {{"in", "out", "input=nodir/c"},
       "0** topbin(in,out,input=nodir/c)\n",
       "^topbin: the card file nodir/c does not exist\n$"},
      // An absent input is named first; the card file is not created either.
      {{"nosuch", "out", "mnths.crd"},
       "0** topbin(nosuch,out,input=mnths.crd)\n",
       "^topbin: the input field file nosuch does not exist\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    write_text("in", "");
    EXPECT_EXIT(Bind(c.args, kTopbinUnits, needs), ::testing::ExitedWithCode(2), c.diagnostic);
    EXPECT_EQ(read_text("stdout.txt"), c.echo);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in", "stdout.txt"}));
  }
}

// A named listing keeps the echo when the card file is absent; the output
// bound before the card file is removed again.
TEST_F(JclpntTest, AbsentCardFileKeepsTheNamedListing) {
  write_text("in", "");
  EXPECT_EXIT(Bind({"in", "out", "cards", "log"}), ::testing::ExitedWithCode(2),
              "^topbin: the card file cards does not exist\n$");
  EXPECT_EQ(read_text("log"), " ** topbin(in,out,input=cards,output=log) **\n");
  EXPECT_EQ(read_text("stdout.txt"), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"in", "log", "stdout.txt"}));
}

// A refusal met at an argument comes after the arguments before it are
// bound, and after its own file is compared with theirs.
TEST_F(JclpntTest, RefusalAtAnArgumentComesAfterTheBindingBeforeIt) {
  const struct {
    std::vector<std::int64_t> units;
    std::vector<std::string> args;
    int exit_status;
    std::string diagnostic;  // a regular expression
  } cases[] = {
      // The second card file is a second name of the first.
      {{5, 1},
       {"cards", "input=./cards"},
       134,
       "^topbin: JCLPNT -4: cards and ./cards name the same file\n$"},
      // An output that cannot be opened stops the run before the second
      // card file is refused.
      {kTopbinUnits,
       {"in", "nodir/out", "input=a", "input=b"},
       2,
       "^topbin: cannot open file nodir/out on unit 2: No such file or directory\n$"},
  };
  // The card file exists: one that does not would stop the run first.
  write_text("cards", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    EXPECT_EXIT(Bind(c.args, c.units), ::testing::ExitedWithCode(c.exit_status), c.diagnostic);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"cards", "stdout.txt"}));
  }
}

}  // namespace
}  // namespace topbin::cmdline
