/*
 * Checks the plan that plan_binding returns for small command lines, comparing statuses, slots,
 * names, units, open modes and echo lines with expected values. Each test goes through the helper
 * Plan, which puts "topbin" in front of the arguments, so argument k of a case belongs to units[k
 * - 1]. A plan is worked out without touching files, so the names used here need not exist. The
 * tests move from refusals that leave no plan, through refusals recorded inside a plan, to
 * complete plans, directory mode and the limits on slot and line length.
 */
#include "cmdline/binding_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace topbin::cmdline {

// A bound unit as a failed expectation shows it: "5t" for a text unit 5.
void PrintTo(const BoundUnit& b, std::ostream* os) { *os << b.unit << (b.text ? "t" : "b"); }

namespace {

using runtime::Code;

// With this list a bare third argument becomes the card file and a bare fourth one the listing;
// the first two are binary files of the general rule.
const std::vector<std::int64_t> kTopbinUnits = {1, 2, 5, 6};
// Matched by unit, not by position; the two coincide here because units 1 and 2 stand first in
// kTopbinUnits. The read use is expected to plan must_exist, the write use must_write.
const RequiredUnit kFieldFiles[] = {{1, "input field file", FileUse::read},
                                    {2, "output field file", FileUse::write}};
// The span only borrows kFieldFiles, so that array has to outlive every plan made with these
// needs; both last for the whole program.
const BindingNeeds kTopbinNeeds{kFieldFiles, "Usage: topbin in out"};

// Plans "topbin args..." over the first `count` units (all when -1).
runtime::Result<BindingPlan> Plan(const std::vector<std::string>& args,
                                  const std::vector<std::int64_t>& units = kTopbinUnits,
                                  const BindingNeeds& needs = {}, BindingModes modes = {},
                                  std::int64_t count = -1) {
  // The views borrow the caller's strings and `all` ends with this function. The plan keeps slots
  // and names of its own, so tests can look at them afterwards.
  std::vector<std::string_view> all = {"topbin"};
  all.insert(all.end(), args.begin(), args.end());
  // Any negative count stands for the whole list, while 0 is passed on unchanged, which the "no
  // unit" case depends on.
  return plan_binding(all, units, count < 0 ? static_cast<std::int64_t>(units.size()) : count,
                      needs, modes);
}

// The slot is a blank-padded array without a terminator, so the text is built from its full range.
// For an all-blank slot find_last_not_of gives npos, and npos + 1 wraps to 0, which yields an
// empty string.
std::string SlotText(const PlannedArgument& a) {
  const std::string text(a.slot.begin(), a.slot.end());
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// --- Refusals of the list and the argument count: nothing is planned ------

struct ListRefusalCase {
  const char* what;
  std::vector<std::int64_t> units;
  std::int64_t count;  // -1: all of `units`
  std::vector<std::string> args;
  // The expected status number, -1 to -3 in this table; several causes share -1, so the reason
  // tells them apart.
  std::int64_t status;
  std::string reason;
};

// These refusals come back as the Result's own status, so there is no plan to look into. In {1,
// -97, 5} the magnitude decides, yet the reason shows the signed number. In the last case the 200
// at position 5 lies beyond a count of 4, so the five arguments give -2 instead of the unit giving
// -1.
TEST(PlanBinding, RefusesListsAndArgumentCountsBeforeAnyArgument) {
  const ListRefusalCase cases[] = {
      {"more than 90 units",
       std::vector<std::int64_t>(91, 1),
       -1,
       {},
       -1,
       "more than 90 units in the call: 91"},
      {"no unit", kTopbinUnits, 0, {}, -1, "the call names an unusable number of units: 0"},
      {"more units claimed than given",
       {1, 2},
       3,
       {},
       -1,
       "the call names an unusable number of units: 3"},
      {"unit outside the table",
       {1, -101},
       -1,
       {},
       -1,
       "the call names a unit outside -100 to 100: -101"},
      {"too many arguments",
       kTopbinUnits,
       -1,
       {"a", "b", "c", "d", "e"},
       -2,
       "too many arguments: 5 given, at most 4 taken"},
      {"capture unit with unit 5",
       {1, -97, 5},
       -1,
       {"a"},
       -3,
       "the call names unit 97 or 98, kept for the card capture: -97"},
      // Only the first `count` units are looked at.
      {"count leaves out a bad unit",
       {1, 2, 5, 6, 200},
       4,
       {"a", "b", "c", "d", "e"},
       -2,
       "too many arguments: 5 given, at most 4 taken"},
  };
  for (const ListRefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const runtime::Result<BindingPlan> plan = Plan(c.args, c.units, {}, {}, c.count);
    // A failed ASSERT leaves the whole test, so the cases after it are not run; the EXPECT lines
    // below let the loop go on.
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.status().code(), Code::refused);
    EXPECT_EQ(plan.status().number(), c.status);
    EXPECT_EQ(plan.status().reason(), c.reason);
  }
}

// The counterpart of the {1, -97, 5} case: without a unit 5 no cards can be captured, so 97 and 98
// are ordinary units of either sign.
TEST(PlanBinding, CaptureUnitsAreFreeWhenNoCardsAreRead) {
  const runtime::Result<BindingPlan> plan = Plan({"a", "b"}, {97, -98});
  ASSERT_TRUE(plan.ok());
  EXPECT_FALSE(plan->refusal.has_value());
  EXPECT_FALSE(plan->captures_cards);
}

// --- Refusals met at an argument: the arguments before it are planned -----

struct ArgumentRefusalCase {
  const char* what;
  std::vector<std::int64_t> units;
  std::vector<std::string> args;
  std::int64_t position;
  // False for a name given twice (-4), true for -5 and -6. It tells the binder whether the
  // argument's file is still compared with earlier ones before the refusal is reported.
  bool after_same_file_test;
  std::int64_t status;
  std::string reason;
};

// In "card file named again" the fourth argument stands at the listing's position, but as typed it
// equals the kept form of argument 3, "input=cards". The expected -4 therefore requires the
// duplicate check to come before the position can turn it into "output=input=cards".
TEST(PlanBinding, RefusesAnArgumentAfterPlanningThoseBeforeIt) {
  const ArgumentRefusalCase cases[] = {
      {"same name twice",
       kTopbinUnits,
       {"in", "in"},
       2,
       false,
       -4,
       "arguments 1 and 2 both name in"},
      {"card file named again",
       kTopbinUnits,
       {"in", "out", "cards", "input=cards"},
       4,
       false,
       -4,
       "arguments 3 and 4 both name input=cards"},
      {"second card file",
       kTopbinUnits,
       {"input=a", "input=b"},
       2,
       true,
       -5,
       "a second card file input=b: the card file is already named"},
      {"card file without unit 5",
       {1, 2},
       {"in", "input=c"},
       2,
       true,
       -5,
       "a card file input=c, but this program reads no cards"},
      {"argument on unit 0",
       {1, 0},
       {"in", "x"},
       2,
       true,
       -6,
       "argument 2, x, falls on a position that takes no file"},
  };
  for (const ArgumentRefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const runtime::Result<BindingPlan> plan = Plan(c.args, c.units);
    // Unlike a refused list, a refused argument still gives a usable plan, with the refusal stored
    // inside it.
    ASSERT_TRUE(plan.ok());
    ASSERT_TRUE(plan->refusal.has_value());
    EXPECT_EQ(plan->refusal->position, c.position);
    EXPECT_EQ(plan->refusal->after_same_file_test, c.after_same_file_test);
    EXPECT_EQ(plan->refusal->status.code(), Code::refused);
    EXPECT_EQ(plan->refusal->status.number(), c.status);
    EXPECT_EQ(plan->refusal->status.reason(), c.reason);
    // The refused argument is itself kept, so a refusal at position 2 leaves two entries, not one.
    EXPECT_EQ(plan->arguments.size(), static_cast<std::size_t>(c.position));
    // Nothing after the refusal is worked out.
    EXPECT_TRUE(plan->echo.empty());
  }
}

// The refused argument keeps the name its file is compared under.
TEST(PlanBinding, RefusedCardFileIsNamedWithoutItsKeyword) {
  // "cards" and "./cards" differ as text, so the duplicate check lets them pass and the refusal is
  // -5, not -4. Only a comparison of the files could show they are the same, and that needs the
  // name without "input=".
  const runtime::Result<BindingPlan> plan = Plan({"cards", "input=./cards"}, {5, 1});
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(plan->refusal.has_value());
  EXPECT_EQ(plan->refusal->status.number(), -5);
  EXPECT_EQ(plan->arguments[1].name, "./cards");
}

// --- Plans ---------------------------------------------------------------

struct ArgumentWant {
  ArgumentRole role;
  std::string slot;  // without trailing blanks
  std::string name;
  // The magnitude of the listed unit, so -7 is expected as 7; 0 for an argument that binds
  // nothing.
  std::int64_t unit;
  OpenMode open;
  std::string role_words;
};

struct PlanCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::int64_t> units;
  // Chooses kTopbinNeeds; otherwise the needs are empty, no unit is required, and the files of the
  // general rule keep the open mode create or append.
  bool topbin_needs;
  BindingModes modes;
  std::vector<ArgumentWant> arguments;
  // Compared in order: the 5 and 6 of the list come before the units bound by arguments, so 1, 2,
  // 5, 6 gives 5, 6, 1, 2.
  std::vector<BoundUnit> bound;
  bool listing_named;
  bool captures_cards;
  std::vector<std::string> echo;
  std::string unbound;  // the reason; "" when every required unit is bound
};

// The echo has two forms: "0** " in front when the listing is not named, and " ** " with a closing
// " **" when it is. In the listing case "_" at position 3 leaves the card file unnamed, so
// captures_cards stays true.
TEST(PlanBinding, PlansRolesSlotsUnitsAndTheEcho) {
  using enum ArgumentRole;
  // The slot keeps "_" so that the echo can show it, while the name is empty and the unit 0.
  const ArgumentWant none_arg{none, "_", "", 0, OpenMode::create, "file"};
  const PlanCase cases[] = {
      {"no argument",
       {},
       kTopbinUnits,
       false,
       {},
       {},
       {{5, true}, {6, true}},
       false,
       true,
       {"0** topbin"},
       ""},
      {"field files and a card file by position",
       {"in", "out", "cards"},
       kTopbinUnits,
       false,
       {},
       {{field, "in", "in", 1, OpenMode::create, "file"},
        {field, "out", "out", 2, OpenMode::create, "file"},
        {cards, "input=cards", "cards", 5, OpenMode::create, "file"}},
       {{5, true}, {6, true}, {1, false}, {2, false}},
       false,
       false,
       {"0** topbin(in,out,input=cards)"},
       ""},
      {"listing by position: a framed echo",
       {"in", "out", "_", "lst"},
       kTopbinUnits,
       true,
       {},
       {{field, "in", "in", 1, OpenMode::must_exist, "input field file"},
        {field, "out", "out", 2, OpenMode::must_write, "output field file"},
        none_arg,
        {listing, "output=lst", "lst", 6, OpenMode::create, "file"}},
       {{5, true}, {6, true}, {1, false}, {2, false}},
       true,
       true,
       {" ** topbin(in,out,_,output=lst) **"},
       ""},
      {"keywords at any position; input= at the listing position names the listing",
       {"output=x", "input=c", "_", "input=l"},
       {1, 2, 5, 6},
       false,
       {},
       {{listing, "output=x", "x", 6, OpenMode::create, "file"},
        {cards, "input=c", "c", 5, OpenMode::create, "file"},
        none_arg,
        {listing, "output=input=l", "input=l", 6, OpenMode::create, "file"}},
       {{5, true}, {6, true}},
       true,
       false,
       {" ** topbin(output=x,input=c,_,output=input=l) **"},
       ""},
      {"text units on negative numbers, append mode",
       {"a", "b"},
       {-7, 8},
       false,
       {.append = true},
       {{field, "a", "a", 7, OpenMode::append, "file"},
        {field, "b", "b", 8, OpenMode::append, "file"}},
       {{7, true}, {8, false}},
       false,
       false,
       {"0** topbin(a,b)"},
       ""},
      {"required units left unbound are named with their positions",
       {"_"},
       kTopbinUnits,
       true,
       {},
       {none_arg},
       {{5, true}, {6, true}},
       false,
       true,
       {"0** topbin(_)"},
       "the command line names no input field file (argument 1) and no output field file "
       "(argument 2)"},
      {"a keyword form at a required position leaves it unbound",
       {"in", "input=cards"},
       kTopbinUnits,
       true,
       {},
       {{field, "in", "in", 1, OpenMode::must_exist, "input field file"},
        {cards, "input=cards", "cards", 5, OpenMode::create, "file"}},
       {{5, true}, {6, true}, {1, false}},
       false,
       false,
       {"0** topbin(in,input=cards)"},
       "the command line names no output field file (argument 2)"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    const runtime::Result<BindingPlan> plan =
        Plan(c.args, c.units, c.topbin_needs ? kTopbinNeeds : BindingNeeds{}, c.modes);
    ASSERT_TRUE(plan.ok());
    EXPECT_FALSE(plan->refusal.has_value());
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(plan->arguments.size(), c.arguments.size());
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      SCOPED_TRACE("argument " + std::to_string(i + 1));
      const PlannedArgument& got = plan->arguments[i];
      const ArgumentWant& want = c.arguments[i];
      EXPECT_EQ(got.role, want.role);
      EXPECT_EQ(SlotText(got), want.slot);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.unit, want.unit);
      EXPECT_EQ(got.open, want.open);
      EXPECT_EQ(got.role_words, want.role_words);
      EXPECT_FALSE(got.directory_test);
    }
    EXPECT_EQ(plan->bound, c.bound);
    EXPECT_EQ(plan->listing_named, c.listing_named);
    EXPECT_EQ(plan->captures_cards, c.captures_cards);
    EXPECT_EQ(plan->echo, c.echo);
    // No argument in this table comes near 128 characters, so none fills its slot.
    EXPECT_TRUE(plan->echo_refusal.ok());
    if (c.unbound.empty()) {
      EXPECT_TRUE(plan->unbound.ok());
    } else {
      EXPECT_EQ(plan->unbound.code(), Code::unbound);
      EXPECT_EQ(plan->unbound.reason(), c.unbound);
    }
  }
}

// The trailing blanks of "grids  " are dropped from the directory name, and the second argument is
// not asked about even though the mode is on.
TEST(PlanBinding, DirectoryModeAsksAboutTheFirstArgumentAsGiven) {
  const runtime::Result<BindingPlan> plan =
      Plan({"grids  ", "out"}, kTopbinUnits, {}, {.test_directory = true});
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->arguments[0].directory_test);
  EXPECT_EQ(plan->arguments[0].directory_name, "grids");
  EXPECT_FALSE(plan->arguments[1].directory_test);

  // On the card position the question is asked before the keyword is added.
  const runtime::Result<BindingPlan> cards = Plan({"deck"}, {5, 6}, {}, {.test_directory = true});
  ASSERT_TRUE(cards.ok());
  EXPECT_EQ(cards->arguments[0].directory_name, "deck");
  EXPECT_EQ(SlotText(cards->arguments[0]), "input=deck");
}

// A name of 128 characters or more, or one that its keyword makes so, may
// have been cut: warning lines instead of the echo, then the refusal.
TEST(PlanBinding, ArgumentThatFillsItsSlotGivesWarningsAndARefusal) {
  // "input=" adds 6 characters, and 6 + 122 = 128 fills the slot exactly; with 121 one blank would
  // remain and nothing would be refused.
  const std::string name122(122, 'c');
  const std::string name130(130, 'n');
  const struct {
    std::vector<std::string> args;
    std::string shown;  // the slot as the warning shows it
    // The wording depends on the cause: a name too long only with its keyword is shown whole,
    // while one too long by itself is shown as its first 128 characters and "...".
    std::string reason;
  } cases[] = {
      {{"in", "out", name122},
       "input=" + name122,
       "the argument input=" + name122 + " is 128 characters or longer with its keyword"},
      {{name130},
       std::string(128, 'n'),
       "the file name " + std::string(128, 'n') + "... is 128 characters or longer"},
  };
  for (const auto& c : cases) {
    const runtime::Result<BindingPlan> plan = Plan(c.args);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->echo,
              (std::vector<std::string>{"", "*** WARNING: FILE NAME ", "    " + c.shown,
                                        "*** TRUNCATED ON RECONSTRUCTED COMMAND LINE."}));
    EXPECT_EQ(plan->echo_refusal.code(), Code::refused);
    EXPECT_EQ(plan->echo_refusal.number(), -7);
    EXPECT_EQ(plan->echo_refusal.reason(), c.reason);
  }
}

// "topbin(" is 7 characters and each 127-character argument takes 128 with
// its separator: three end at column 391, leaving 121 columns.  The line is
// cut there, and a later argument that fills its slot is not looked at.
TEST(PlanBinding, EchoOver512CharactersIsCutWithAWarning) {
  // 127 characters is the longest argument that does not fill its slot, so only the line limit is
  // at work here.
  const std::string a(127, 'a'), b(127, 'b'), c(127, 'c');
  // Also 127 characters, with the change to capitals at the 121 columns that are left, so a cut
  // one column off would show. The "0** " in front is not counted in the 512.
  const std::string d = std::string(121, 'd') + "EFGHIJ";
  const std::string full(130, 'f');
  // Units 5 and 6 stand at positions 6 and 7, beyond the five arguments, so no keyword is added
  // that would shift the columns.
  const runtime::Result<BindingPlan> plan = Plan({a, b, c, d, full}, {1, 2, 3, 4, 7, 5, 6});
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->echo,
            (std::vector<std::string>{
                "0** topbin(" + a + "," + b + "," + c + "," + std::string(121, 'd'), "",
                "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS."}));
  EXPECT_TRUE(plan->echo_refusal.ok());
}

}  // namespace
}  // namespace topbin::cmdline
