// The binder's plan: what a command line binds, worked out from the
// arguments, the caller's unit list and its needs alone.  Nothing here looks
// at a file, opens one or prints: bind() (bind.h) acts on the plan, and
// jclpnt() prints and stops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/status.h"
#include "runtime/unit_table.h"

namespace topbin::cmdline {

// Units run from 1 to 100; a caller names at most 90 of them.
inline constexpr std::int64_t kMaxUnitNumber = 100;
inline constexpr std::int64_t kMaxPositions = 90;
// Width of one argument slot and of the reconstructed command line.
inline constexpr std::int64_t kSlotChars = 128;
inline constexpr std::int64_t kLineChars = 512;

using Slot = std::array<char, kSlotChars>;

// How the program uses a required unit's file.  A file it reads must exist:
// an absent one is a misspelt name, not an empty input.  A file it writes
// must be open for writing: a file it may only read is refused while
// binding, before a card or a record is read.
enum class FileUse { read, write };

// A unit of the caller's list that an argument must bind, with the words that
// name its file in diagnostics ("input field file") and its use.
struct RequiredUnit {
  std::int64_t unit;
  std::string_view role;
  FileUse use = FileUse::read;
};

// What the caller needs bound beyond the general rules: the required units
// (bound by the general rule, that is, neither "_" nor a keyword form at
// their position) and the usage line shown when one is not.
struct BindingNeeds {
  std::span<const RequiredUnit> required;
  std::string_view usage_line;
};

// Modes the caller sets before binding.  `append`: every file bound by the
// general rule is opened at its end.  `test_directory`: the first argument
// is asked whether it names a directory, and is then registered but not
// opened.
struct BindingModes {
  bool append = false;
  bool test_directory = false;
};

// What an argument binds.
enum class ArgumentRole {
  none,     // "_": the position stays unbound
  listing,  // the listing, unit 6, opened for appending
  cards,    // the card file, unit 5
  field,    // a file of the general rule on the unit of its position
};

// How a file of the general rule is opened.
enum class OpenMode {
  create,      // as it stands; an absent file is created empty
  append,      // at its end; a failed open leaves the unit unconnected
  must_exist,  // a required input: an absent file is not created, and the
               // run stops once the command line has been echoed
  must_write,  // a required output: a file that may only be read is refused
};

struct PlannedArgument {
  ArgumentRole role = ArgumentRole::none;
  // The argument as kept: blank padded, cut to 128 characters, the listing
  // and the card file in their keyword forms "output=..." and "input=...".
  Slot slot{};
  // The name of the file: the argument without its keyword and trailing
  // blanks.
  std::string name;
  std::int64_t unit = 0;  // the unit bound (a magnitude)
  runtime::FileKind kind = runtime::FileKind::text;
  OpenMode open = OpenMode::create;  // field only
  // The words that name the file in a diagnostic ("file" unless required).
  std::string role_words = "file";
  // The first argument in directory mode is asked whether it names a
  // directory before anything else, under `directory_name`: the argument
  // cut to its slot, without trailing blanks, before any keyword is added.
  bool directory_test = false;
  std::string directory_name;
};

// A refusal met at an argument.  The arguments before it are bound first, so
// that a file among them that cannot be opened stops the run as it does
// without the refusal.  A name given twice is refused before the argument's
// file is compared with those bound earlier; a keyword or position that
// takes no such file is refused after that comparison.
struct PlannedRefusal {
  std::int64_t position = 0;  // from 1
  bool after_same_file_test = false;
  runtime::Status status;  // Code::refused; number() is the JCLPNT status
};

// A unit that the binding connects, in binding order, and how.
struct BoundUnit {
  std::int64_t unit = 0;
  bool text = true;  // a text unit (else binary)
  bool operator==(const BoundUnit&) const = default;
};

struct BindingPlan {
  // The caller's list as checked: units[i - 1] is the unit of position i.
  std::vector<std::int64_t> units;
  // Argument i at arguments[i - 1]; with a refusal, up to its position.
  std::vector<PlannedArgument> arguments;
  // Every 5 and 6 of the list first, then the units bound by arguments.
  std::vector<BoundUnit> bound;
  std::optional<PlannedRefusal> refusal;
  // An argument names the listing, which then is no longer standard output.
  bool listing_named = false;
  // The list holds unit 5 and no argument named the card file.
  bool captures_cards = false;
  // The lines that echo the command line on the listing, and a refusal
  // (JCLPNT -7) that follows them when an argument fills its slot.  Not
  // worked out when `refusal` is set.
  std::vector<std::string> echo;
  runtime::Status echo_refusal;
  // Code::unbound with the missing files in its reason ("the command line
  // names no output field file (argument 2)") when a required unit is left
  // unbound; ok otherwise.
  runtime::Status unbound;
};

// Plans the binding of the arguments args[1 ..] (args[0] is the program as
// invoked) to the first `count` units of `units`: argument k names the file
// of unit units[k - 1].  A unit 5 is the card input, a unit 6 the listing,
// any other positive unit a binary file, a negative unit a text file on its
// magnitude, and 0 a position no argument may fill.  "_" leaves a position
// unbound; "input=name" and "output=name" name the card file and the listing
// at any position.
//
// Returns the refusal (Code::refused, number() -1 to -3) of a list the caller
// cannot have meant (a count outside 1..min(90, units.size()), a unit outside
// -100..100), of more arguments than units (-2), or of units 97 and 98 while
// the cards may be captured (-3).  Refusals met at an argument (-4 a name
// given twice, -5 a card file that is not wanted, -6 a file on a unit 0) are
// part of the plan.
runtime::Result<BindingPlan> plan_binding(std::span<const std::string_view> args,
                                          std::span<const std::int64_t> units, std::int64_t count,
                                          const BindingNeeds& needs, BindingModes modes = {});

}  // namespace topbin::cmdline
