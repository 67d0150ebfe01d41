#include "cmdline/binding_plan.h"

#include <algorithm>
#include <cstddef>

#include "runtime/text.h"
#include "runtime/units.h"

namespace topbin::cmdline {
namespace {

using runtime::kCardUnit;
using runtime::kListingUnit;

constexpr std::string_view kOutputKey = "output=";
constexpr std::string_view kInputKey = "input=";

runtime::Status refused(std::int64_t status, std::string reason) {
  return runtime::Status(runtime::Code::refused, status, 0, std::move(reason));
}

std::string with_number(std::string_view what, std::int64_t n) {
  std::string text(what);
  text += std::to_string(n);
  return text;
}

using runtime::trim_trailing_blanks;

std::string_view view(const Slot& s) { return {s.data(), s.size()}; }

// Stores `text` in a slot, cut to the slot and blank padded.
void fill_slot(Slot& s, std::string_view text) {
  const std::size_t n = std::min(text.size(), s.size());
  std::fill(std::copy_n(text.begin(), n, s.begin()), s.end(), ' ');
}

// Rewrites a slot as `key` followed by its former content, cut to the slot.
void prefix_slot(Slot& s, std::string_view key) {
  const Slot old = s;
  const std::size_t keep = s.size() - key.size();
  std::copy_n(old.begin(), keep, std::copy(key.begin(), key.end(), s.begin()));
}

bool is_placeholder(const Slot& s) {
  return s[0] == '_' && std::all_of(s.begin() + 1, s.end(), [](char c) { return c == ' '; });
}

// The name of the file an argument binds: the text after a keyword when the
// argument names the listing or the card file through one, else the whole
// argument.  At the position of the listing an "input=" argument is a listing
// name, keyword and all.
std::string_view bound_file_name(const Slot& s, std::int64_t unit) {
  const std::string_view text = view(s);
  if (unit == kListingUnit || text.starts_with(kOutputKey)) {
    return trim_trailing_blanks(text.starts_with(kOutputKey) ? text.substr(kOutputKey.size())
                                                             : text);
  }
  if (unit == kCardUnit || text.starts_with(kInputKey)) {
    return trim_trailing_blanks(text.starts_with(kInputKey) ? text.substr(kInputKey.size()) : text);
  }
  return trim_trailing_blanks(text);
}

const RequiredUnit* required_entry(const BindingNeeds& needs, std::int64_t unit) {
  for (const RequiredUnit& r : needs.required) {
    if (r.unit == unit) return &r;
  }
  return nullptr;
}

// A refusal of the list itself, before any argument is looked at.
runtime::Status check_list(std::span<const std::int64_t> units, std::int64_t count) {
  if (count > kMaxPositions)
    return refused(-1, with_number("more than 90 units in the call: ", count));
  // A list the caller cannot have meant: no unit, more units claimed than
  // given, or a unit outside the table.
  if (count < 1 || count > static_cast<std::int64_t>(units.size())) {
    return refused(-1, with_number("the call names an unusable number of units: ", count));
  }
  for (std::int64_t u : units.first(static_cast<std::size_t>(count))) {
    if (u < -kMaxUnitNumber || u > kMaxUnitNumber) {
      return refused(-1, with_number("the call names a unit outside -100 to 100: ", u));
    }
  }
  return runtime::Status();
}

// The refusal of a second card file, or of one that the program does not
// read.
runtime::Status unwanted_card_file(std::string_view text, bool reads_cards) {
  std::string reason;
  if (reads_cards) {
    reason = "a second card file ";
    reason += trim_trailing_blanks(text);
    reason += ": the card file is already named";
  } else {
    reason = "a card file ";
    reason += trim_trailing_blanks(text);
    reason += ", but this program reads no cards";
  }
  return refused(-5, reason);
}

std::vector<std::string> truncated_echo(std::string_view line) {
  std::string text = "0** ";
  text += line;
  return {text, "", "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS."};
}

// An argument that fills its slot: the warning lines, then the refusal.
// The name itself may be too long, or only its keyword form.
void plan_full_slot(BindingPlan& plan, const Slot& s, std::string_view given) {
  std::string shown = "    ";
  shown += view(s);
  plan.echo = {"", "*** WARNING: FILE NAME ", shown,
               "*** TRUNCATED ON RECONSTRUCTED COMMAND LINE."};
  std::string reason;
  if (static_cast<std::int64_t>(given.size()) >= kSlotChars) {
    reason = "the file name ";
    reason += given.substr(0, kSlotChars);
    if (static_cast<std::int64_t>(given.size()) > kSlotChars) reason += "...";
    reason += " is 128 characters or longer";
  } else {
    reason = "the argument ";
    reason += trim_trailing_blanks(view(s));
    reason += " is 128 characters or longer with its keyword";
  }
  plan.echo_refusal = refused(-7, reason);
}

// Rebuilds the command line as program(arg1,...,argn) for the echo.  A line
// that would exceed 512 characters is shown cut at 512 with a warning, and
// the remaining arguments are not looked at.  An argument that fills its
// slot may have been cut: the run is refused after the warning.
void plan_echo(BindingPlan& plan, std::span<const std::string_view> args) {
  std::string line(static_cast<std::size_t>(kLineChars), ' ');
  const std::string_view program = trim_trailing_blanks(args.empty() ? "" : args[0]);
  std::int64_t n = static_cast<std::int64_t>(std::min(program.size(), line.size()));
  std::copy_n(program.begin(), n, line.begin());

  const auto nargs = static_cast<std::int64_t>(plan.arguments.size());
  for (std::int64_t i = 1; i <= nargs; ++i) {
    if (i == 1) {
      // A program name that fills the whole line leaves no room for "(".
      if (n >= kLineChars) {
        plan.echo = truncated_echo(line);
        return;
      }
      line[static_cast<std::size_t>(n)] = '(';
      ++n;
    }
    const Slot& s = plan.arguments[static_cast<std::size_t>(i - 1)].slot;
    const std::string_view text = trim_trailing_blanks(view(s));
    const auto m = static_cast<std::int64_t>(text.size());
    if (m >= kSlotChars) {
      plan_full_slot(plan, s, args[static_cast<std::size_t>(i)]);
      return;
    }
    if (n + m + 1 > kLineChars) {
      std::copy_n(text.begin(), kLineChars - n, line.begin() + n);
      plan.echo = truncated_echo(line);
      return;
    }
    std::copy_n(text.begin(), m, line.begin() + n);
    line[static_cast<std::size_t>(n + m)] = i == nargs ? ')' : ',';
    n += m + 1;
  }

  const std::string_view shown(line.data(), static_cast<std::size_t>(n));
  std::string echo = plan.listing_named ? " ** " : "0** ";
  echo += shown;
  if (plan.listing_named) echo += " **";
  plan.echo = {echo};
}

// The required units that no argument bound, named with their positions:
// the program cannot run, and the job's deck must keep its cards for a
// corrected run.
runtime::Status unbound_units(const BindingPlan& plan, const BindingNeeds& needs) {
  std::string reason = "the command line names no ";
  bool first = true;
  for (const RequiredUnit& r : needs.required) {
    const bool bound = std::any_of(plan.bound.begin(), plan.bound.end(),
                                   [&r](const BoundUnit& b) { return b.unit == r.unit; });
    if (bound) continue;
    if (!first) reason += " and no ";
    first = false;
    reason += r.role;
    const auto at = std::find_if(plan.units.begin(), plan.units.end(),
                                 [&r](std::int64_t u) { return u == r.unit || u == -r.unit; });
    reason += " (argument " + std::to_string(at - plan.units.begin() + 1) + ")";
  }
  if (first) return runtime::Status();
  return runtime::Status(runtime::Code::unbound, 0, 0, std::move(reason));
}

// The earlier argument (counted from 1) whose slot names the same file as
// argument i's, or 0.
std::int64_t earlier_same_name(const BindingPlan& plan, std::int64_t i) {
  const PlannedArgument& a = plan.arguments[static_cast<std::size_t>(i - 1)];
  for (std::int64_t j = 1; j < i; ++j) {
    if (plan.arguments[static_cast<std::size_t>(j - 1)].slot == a.slot) return j;
  }
  return 0;
}

// A field file argument at a position that takes unit u (not 0): its role,
// unit, kind and the way it is opened.
void plan_field_argument(PlannedArgument& a, std::int64_t u, const BindingNeeds& needs,
                         BindingModes modes) {
  a.role = ArgumentRole::field;
  a.unit = u < 0 ? -u : u;
  a.kind = u < 0 ? runtime::FileKind::text : runtime::FileKind::binary;
  const RequiredUnit* need = required_entry(needs, a.unit);
  if (need != nullptr) a.role_words = need->role;
  if (modes.append) {
    a.open = OpenMode::append;
  } else if (need != nullptr) {
    a.open = need->use == FileUse::read ? OpenMode::must_exist : OpenMode::must_write;
  }
}

}  // namespace

runtime::Result<BindingPlan> plan_binding(std::span<const std::string_view> args,
                                          std::span<const std::int64_t> units, std::int64_t count,
                                          const BindingNeeds& needs, BindingModes modes) {
  if (runtime::Status list = check_list(units, count); !list.ok()) return list;
  BindingPlan plan;
  plan.units.assign(units.begin(), units.begin() + count);

  const std::int64_t nargs = args.empty() ? 0 : static_cast<std::int64_t>(args.size()) - 1;
  if (nargs > count) {
    return refused(-2, "too many arguments: " + std::to_string(nargs) + " given, at most " +
                           std::to_string(count) + " taken");
  }

  const bool reads_cards =
      std::find(plan.units.begin(), plan.units.end(), kCardUnit) != plan.units.end();
  plan.captures_cards = reads_cards;
  // Units 97 and 98 belong to the card capture whenever it may run.
  for (std::int64_t u : plan.units) {
    const std::int64_t magnitude = u < 0 ? -u : u;
    if (reads_cards &&
        (magnitude == runtime::kCaptureDeckUnit || magnitude == runtime::kCaptureScratchUnit)) {
      return refused(-3,
                     with_number("the call names unit 97 or 98, kept for the card capture: ", u));
    }
  }

  for (std::int64_t u : plan.units) {
    if (u == kCardUnit || u == kListingUnit) plan.bound.push_back({u, true});
  }

  auto refuse_at = [&plan](std::int64_t position, bool after_same_file_test,
                           runtime::Status status) {
    plan.refusal = PlannedRefusal{position, after_same_file_test, std::move(status)};
    return std::move(plan);
  };

  for (std::int64_t i = 1; i <= nargs; ++i) {
    PlannedArgument& a = plan.arguments.emplace_back();
    fill_slot(a.slot, args[static_cast<std::size_t>(i)]);
    if (is_placeholder(a.slot)) continue;
    if (i == 1 && modes.test_directory) {
      a.directory_test = true;
      a.directory_name = trim_trailing_blanks(view(a.slot));
    }

    if (const std::int64_t j = earlier_same_name(plan, i); j > 0) {
      std::string reason =
          "arguments " + std::to_string(j) + " and " + std::to_string(i) + " both name ";
      reason += trim_trailing_blanks(view(a.slot));
      return refuse_at(i, false, refused(-4, reason));
    }
    const std::int64_t u = plan.units[static_cast<std::size_t>(i - 1)];
    a.name = bound_file_name(a.slot, u);

    const std::string_view text = view(a.slot);
    if (u == kListingUnit || text.starts_with(kOutputKey)) {
      a.role = ArgumentRole::listing;
      a.unit = kListingUnit;
      plan.listing_named = true;
      if (!text.starts_with(kOutputKey)) prefix_slot(a.slot, kOutputKey);
    } else if (u == kCardUnit || text.starts_with(kInputKey)) {
      if (!plan.captures_cards) return refuse_at(i, true, unwanted_card_file(text, reads_cards));
      a.role = ArgumentRole::cards;
      a.unit = kCardUnit;
      if (!text.starts_with(kInputKey)) prefix_slot(a.slot, kInputKey);
      plan.captures_cards = false;
    } else {
      if (u == 0) {
        std::string reason = "argument " + std::to_string(i) + ", ";
        reason += trim_trailing_blanks(text);
        reason += ", falls on a position that takes no file";
        return refuse_at(i, true, refused(-6, reason));
      }
      plan_field_argument(a, u, needs, modes);
      plan.bound.push_back({a.unit, u < 0});
    }
  }

  plan_echo(plan, args);
  plan.unbound = unbound_units(plan, needs);
  return plan;
}

}  // namespace topbin::cmdline
