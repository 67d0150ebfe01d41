#include "cmdline/jclpnt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "cmdline/card_capture.h"
#include "cmdline/dirtst.h"
#include "cmdline/ofappnd.h"
#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"
#include "runtime/machtyp.h"
#include "runtime/startup.h"
#include "runtime/stop_signals.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/xit.h"

namespace topbin::cmdline {

Jclpntu jclpntu{};
Jclpntc jclpntc{};
Jclpntp jclpntp{kFalse};
Jclpnta jclpnta{};
Jclpntd jclpntd{kFalse, 0, std::string(kSlotChars, ' ')};
Jclpntr jclpntr{kTrue};

namespace {

constexpr std::string_view kOutputKey = "output=";
constexpr std::string_view kInputKey = "input=";
constexpr std::int64_t kCardUnit = 5;
constexpr std::int64_t kListUnit = 6;

// Files that this run's opens created, so that a refused command line can
// take them back.  The identity guards against removing a file that another
// name has since put in the place of the one created.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

struct CreatedFiles {
  std::string names[kMaxPositions];
  FileIdentity ids[kMaxPositions];
  std::int64_t count = 0;
};

CreatedFiles created;

bool file_identity(const std::string& path, FileIdentity& id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

bool name_exists(std::string_view name) {
  struct stat st {};
  return stat(std::string(name).c_str(), &st) == 0 || errno != ENOENT;
}

// Records `name` as created when it did not exist before its open.
void note_created(std::string_view name, bool existed) {
  if (existed || created.count == kMaxPositions) return;
  const std::string path(name);
  FileIdentity id{};
  if (!file_identity(path, id)) return;
  created.names[created.count] = path;
  created.ids[created.count] = id;
  ++created.count;
}

void remove_created_files() {
  for (std::int64_t k = 0; k < created.count; ++k) {
    FileIdentity id{};
    if (file_identity(created.names[k], id) && id.device == created.ids[k].device &&
        id.inode == created.ids[k].inode) {
      unlink(created.names[k].c_str());
    }
  }
  created.count = 0;
}

[[noreturn]] void refuse(std::int64_t status, std::string_view reason) {
  remove_created_files();
  runtime::xit("JCLPNT", status, reason);
}

// Opens `unit` on `name`, remembering whether the open created the file.  A
// failure stops the run as the stream layer does, after taking back the
// files created so far.  With `must_write` a file that may only be read is a
// failure.
void open_bound_file(std::int64_t unit, std::string_view name, runtime::FileKind kind,
                     bool must_write = false) {
  const bool existed = name_exists(name);
  const int err = runtime::try_open_unit(unit, name, kind, /*at_end=*/false, must_write);
  if (err != 0) {
    remove_created_files();
    runtime::open_failure(unit, name, err);
  }
  note_created(name, existed);
}

std::string with_number(std::string_view what, std::int64_t n) {
  std::string text(what);
  text += std::to_string(n);
  return text;
}

std::string_view without_trailing_blanks(std::string_view s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

std::string_view view(const Slot& s) { return {s.data(), s.size()}; }

Slot& slot(std::int64_t position) { return jclpnta.arg[static_cast<std::size_t>(position - 1)]; }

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
  if (unit == kListUnit || text.starts_with(kOutputKey)) {
    return without_trailing_blanks(text.starts_with(kOutputKey) ? text.substr(kOutputKey.size())
                                                                : text);
  }
  if (unit == kCardUnit || text.starts_with(kInputKey)) {
    return without_trailing_blanks(text.starts_with(kInputKey) ? text.substr(kInputKey.size())
                                                               : text);
  }
  return without_trailing_blanks(text);
}

// Identities of the regular files bound so far.  Two names of one regular
// file (another spelling, a symbolic or hard link) would let the run read and
// overwrite the same data through two units.  Pipes and devices are left
// out: two process substitutions are different pipes, and a device such as
// /dev/null may serve several positions.
bool regular_file_identity(std::string_view name, FileIdentity& id) {
  const std::string path(name);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

struct BoundFiles {
  FileIdentity ids[kMaxPositions];
  std::string names[kMaxPositions];
  std::int64_t count = 0;

  void add(std::string_view name) {
    FileIdentity id{};
    if (!regular_file_identity(name, id)) return;
    ids[count] = id;
    names[count] = name;
    ++count;
  }
  // The name under which the file `name` was bound, or nullptr.
  const std::string* holds(std::string_view name) const {
    FileIdentity id{};
    if (!regular_file_identity(name, id)) return nullptr;
    for (std::int64_t k = 0; k < count; ++k) {
      if (ids[k].device == id.device && ids[k].inode == id.inode) return &names[k];
    }
    return nullptr;
  }
};

// True when `path` names the null device, which discards what is written.
bool is_null_device(std::string_view path) {
  struct stat named {};
  struct stat null {};
  return ::stat(std::string(path).c_str(), &named) == 0 && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(named.st_mode) && named.st_rdev == null.st_rdev;
}

std::string same_file_reason(std::string_view earlier, std::string_view name) {
  std::string reason(earlier);
  reason += " and ";
  reason += name;
  reason += " name the same file";
  return reason;
}

void print_truncated_line(std::string_view line) {
  std::string text = "0** ";
  text += line;
  runtime::write_line(kListUnit, text);
  runtime::write_line(kListUnit, "");
  runtime::write_line(kListUnit,
                      "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.");
}

// An argument that fills its slot: the warning lines, then the refusal.
// The name itself may be too long, or only its keyword form.
[[noreturn]] void refuse_full_slot(std::int64_t position) {
  const Slot& s = slot(position);
  runtime::write_line(kListUnit, "");
  runtime::write_line(kListUnit, "*** WARNING: FILE NAME ");
  std::string text = "    ";
  text += view(s);
  runtime::write_line(kListUnit, text);
  runtime::write_line(kListUnit, "*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
  std::string reason;
  const std::string_view given = runtime::arg(position);
  if (static_cast<std::int64_t>(given.size()) >= kSlotChars) {
    reason = "the file name ";
    reason += given.substr(0, kSlotChars);
    if (static_cast<std::int64_t>(given.size()) > kSlotChars) reason += "...";
    reason += " is 128 characters or longer";
  } else {
    reason = "the argument ";
    reason += without_trailing_blanks(view(s));
    reason += " is 128 characters or longer with its keyword";
  }
  refuse(-7, reason);
}

// Rebuilds the command line as program(arg1,...,argn) and echoes it on unit
// 6.  A line that would exceed 512 characters is printed cut at 512 with a
// warning instead of the echo, and the remaining arguments are not looked
// at.  An argument that fills its slot may have been cut: the run ends.
void echo_command_line(std::int64_t nargs) {
  std::string line(static_cast<std::size_t>(kLineChars), ' ');
  const std::string_view program = without_trailing_blanks(runtime::arg(0));
  std::int64_t n = static_cast<std::int64_t>(std::min(program.size(), line.size()));
  std::copy_n(program.begin(), n, line.begin());

  for (std::int64_t i = 1; i <= nargs; ++i) {
    if (i == 1) {
      // A program name that fills the whole line leaves no room for "(".
      if (n >= kLineChars) {
        print_truncated_line(line);
        return;
      }
      line[static_cast<std::size_t>(n)] = '(';
      ++n;
    }
    const std::string_view text = without_trailing_blanks(view(slot(i)));
    const std::int64_t m = static_cast<std::int64_t>(text.size());
    if (m >= kSlotChars) refuse_full_slot(i);
    if (n + m + 1 > kLineChars) {
      std::copy_n(text.begin(), kLineChars - n, line.begin() + n);
      print_truncated_line(line);
      return;
    }
    std::copy_n(text.begin(), m, line.begin() + n);
    line[static_cast<std::size_t>(n + m)] = i == nargs ? ')' : ',';
    n += m + 1;
  }

  const std::string_view shown(line.data(), static_cast<std::size_t>(n));
  std::string echo;
  if (truth(jclpntr.tostdout)) {
    echo = "0** ";
    echo += shown;
  } else {
    echo = " ** ";
    echo += shown;
    echo += " **";
  }
  runtime::write_line(kListUnit, echo);
}

// Stops a command line that leaves a required unit unbound: the program
// cannot run, and the job's deck must keep its cards for a corrected run.
[[noreturn]] void stop_unbound(const BindingNeeds& needs, const std::int64_t* iu, std::int64_t nf) {
  std::string message(runtime::program_name());
  message += ": the command line names no ";
  bool first = true;
  for (const RequiredUnit& r : needs.required) {
    if (jclpntu.iust[r.unit] != 0) continue;
    if (!first) message += " and no ";
    first = false;
    message += r.role;
    const std::int64_t* at =
        std::find_if(iu, iu + nf, [&r](std::int64_t u) { return u == r.unit || u == -r.unit; });
    message += " (argument " + std::to_string(at - iu + 1) + ")";
  }
  runtime::write_line(0, message);
  if (!needs.usage_line.empty()) runtime::write_line(0, needs.usage_line);
  remove_created_files();
  runtime::finish(runtime::kExitStreamFailure);
}

// The words that name the file of `unit` in a diagnostic.
std::string_view role_of(const BindingNeeds& needs, std::int64_t unit) {
  for (const RequiredUnit& r : needs.required) {
    if (r.unit == unit) return r.role;
  }
  return "file";
}

const RequiredUnit* required_entry(const BindingNeeds& needs, std::int64_t unit) {
  for (const RequiredUnit& r : needs.required) {
    if (r.unit == unit) return &r;
  }
  return nullptr;
}

// Stops a command line whose input names no file: a misspelt name would
// otherwise be created empty and read as an input without fields, after the
// card capture had used up this program's cards in the job's deck.
[[noreturn]] void stop_absent_input(const RequiredUnit& r, std::string_view name) {
  std::string message(runtime::program_name());
  message += ": the ";
  message += r.role;
  message += " ";
  message += name;
  message += " does not exist";
  runtime::write_line(0, message);
  remove_created_files();
  runtime::finish(runtime::kExitStreamFailure);
}

}  // namespace

void jclpnt(std::int64_t& nf, std::span<const std::int64_t> units, const BindingNeeds& needs) {
  std::fill(std::begin(jclpntu.iua), std::end(jclpntu.iua), 0);
  std::fill(std::begin(jclpntu.iust), std::end(jclpntu.iust), 0);
  bool stdin_due = false;
  jclpntr.tostdout = kTrue;
  created.count = 0;

  if (nf > kMaxPositions) refuse(-1, with_number("more than 90 units in the call: ", nf));
  // A list the caller cannot have meant: no unit, more units claimed than
  // given, or a unit outside the table.
  if (nf < 1 || nf > static_cast<std::int64_t>(units.size())) {
    refuse(-1, with_number("the call names an unusable number of units: ", nf));
  }
  std::int64_t iu[kMaxPositions];
  for (std::int64_t i = 0; i < nf; ++i) {
    const std::int64_t u = units[static_cast<std::size_t>(i)];
    if (u < -kMaxUnitNumber || u > kMaxUnitNumber) {
      refuse(-1, with_number("the call names a unit outside -100 to 100: ", u));
    }
    iu[i] = u;
  }
  // iu[i - 1] is the unit of argument position i.
  auto unit_at = [&iu](std::int64_t position) { return iu[position - 1]; };

  const std::int64_t nargs = runtime::arg_count();
  if (nargs > nf) {
    refuse(-2, "too many arguments: " + std::to_string(nargs) + " given, at most " +
                   std::to_string(nf) + " taken");
  }

  const std::int64_t list_count = nf;
  const bool reads_cards = std::any_of(iu, iu + nf, [](std::int64_t u) { return u == kCardUnit; });
  stdin_due = reads_cards;

  // Units 97 and 98 belong to the card capture whenever it may run.
  for (std::int64_t i = 1; i <= nf; ++i) {
    const std::int64_t u = unit_at(i) < 0 ? -unit_at(i) : unit_at(i);
    if (stdin_due && (u == 97 || u == 98)) {
      refuse(-3,
             with_number("the call names unit 97 or 98, kept for the card capture: ", unit_at(i)));
    }
    if (u != 0) jclpntc.fd[u] = i + 2;
  }

  runtime::machtyp.machine = runtime::me32o64();
  runtime::machtyp.intsize = runtime::inteflt();

  std::int64_t k = 0;
  for (std::int64_t j = 1; j <= nf; ++j) {
    const std::int64_t u = unit_at(j);
    if (u == kCardUnit || u == kListUnit) {
      jclpntu.iust[u] = -1;
      jclpntu.iua[k] = u;
      ++k;
    }
  }
  nf = k;

  BoundFiles bound;
  // The first required input that names no file.
  const RequiredUnit* absent_input = nullptr;
  std::string absent_name;
  // Files bound by the general rule, by unit, for the test against the
  // listing once every argument is bound.
  std::string general_names[kMaxPositions];
  std::int64_t general_units[kMaxPositions];
  std::int64_t general_count = 0;
  for (std::int64_t i = 1; i <= nargs; ++i) {
    Slot& s = slot(i);
    fill_slot(s, runtime::arg(i));
    if (is_placeholder(s)) continue;

    if (i == 1 && truth(jclpntd.ldir)) {
      dirtst(view(s), jclpntd.ldir, jclpntd.lendir, jclpntd.dirnam);
    }

    for (std::int64_t j = 1; j < i; ++j) {
      if (slot(j) == s) {
        std::string reason =
            "arguments " + std::to_string(j) + " and " + std::to_string(i) + " both name ";
        reason += without_trailing_blanks(view(s));
        refuse(-4, reason);
      }
    }
    const std::int64_t u = unit_at(i);
    const std::string_view name = bound_file_name(s, u);
    if (const std::string* earlier = bound.holds(name)) {
      refuse(-4, same_file_reason(*earlier, name));
    }

    const std::string_view text = view(s);
    if (u == kListUnit || text.starts_with(kOutputKey)) {
      jclpntr.tostdout = kFalse;
      std::int64_t ios = 0;
      ofappnd(kListUnit, name, "FORMATTED", ios);
      if (ios != 0) runtime::open_failure(kListUnit, name, static_cast<int>(ios));
      bound.add(name);
      if (!text.starts_with(kOutputKey)) prefix_slot(s, kOutputKey);
    } else if (u == kCardUnit || text.starts_with(kInputKey)) {
      if (!stdin_due) {
        std::string reason;
        if (reads_cards) {
          reason = "a second card file ";
          reason += without_trailing_blanks(text);
          reason += ": the card file is already named";
        } else {
          reason = "a card file ";
          reason += without_trailing_blanks(text);
          reason += ", but this program reads no cards";
        }
        refuse(-5, reason);
      }
      open_bound_file(kCardUnit, name, runtime::FileKind::text);
      bound.add(name);
      if (!text.starts_with(kInputKey)) prefix_slot(s, kInputKey);
      stdin_due = false;
    } else {
      if (u == 0) {
        std::string reason = "argument " + std::to_string(i) + ", ";
        reason += without_trailing_blanks(text);
        reason += ", falls on a position that takes no file";
        refuse(-6, reason);
      }
      const std::int64_t unit = u < 0 ? -u : u;
      const bool is_text = u < 0;
      // In directory mode a first argument that names a directory is
      // registered but not opened.
      if (!(i == 1 && truth(jclpntd.ldir))) {
        if (truth(jclpntp.appndmd)) {
          std::int64_t ios = 0;
          const bool existed = name_exists(name);
          ofappnd(unit, name, is_text ? "FORMATTED" : "UNFORMATTED", ios);
          if (ios == 0) note_created(name, existed);
        } else {
          const RequiredUnit* need = required_entry(needs, unit);
          if (need != nullptr && need->use == FileUse::read && !name_exists(name)) {
            // Not created: the run stops once the command line is checked.
            if (absent_input == nullptr) {
              absent_input = need;
              absent_name = name;
            }
          } else {
            const bool writes = need != nullptr && need->use == FileUse::write;
            open_bound_file(unit, name,
                            is_text ? runtime::FileKind::text : runtime::FileKind::binary, writes);
            // A termination signal before the first field leaves it as it is.
            if (writes) {
              runtime::note_output_file(runtime::unit_descriptor(unit),
                                        runtime::unit_is_regular(unit), name);
            }
          }
        }
        bound.add(name);
        general_names[general_count] = name;
        general_units[general_count] = unit;
        ++general_count;
      }
      jclpntu.iust[unit] = is_text ? -1 : 1;
      jclpntu.iua[nf] = unit;
      ++nf;
    }
  }

  // A file written through its own unit while the listing goes to the same
  // standard output would mix field records into the listing (and the other
  // way round); /dev/stdout, /dev/fd/1, or any other name of that file or
  // pipe is refused like a second name of a bound file.  The null device
  // keeps nothing, so nothing can be mixed there.
  if (truth(jclpntr.tostdout)) {
    for (std::int64_t g = 0; g < general_count; ++g) {
      if (runtime::unit_is_file(kListUnit, general_names[g]) && !is_null_device(general_names[g])) {
        std::string reason = "the ";
        reason += role_of(needs, general_units[g]);
        reason += " ";
        reason += general_names[g];
        reason += " is the standard output that carries the listing";
        refuse(-4, reason);
      }
    }
  }

  // The capture rewrites its three fixed files; a file named on the command
  // line that is one of them would be overwritten before it is used.
  if (stdin_due) {
    for (std::string_view capture_file : {"Input_Cards", "Ftn_Unit_5", "Scratch"}) {
      if (const std::string* named = bound.holds(capture_file)) {
        std::string reason = *named;
        if (*named != capture_file) {
          reason += " is ";
          reason += capture_file;
          reason += ", a file that the card capture rewrites";
        } else {
          reason += " is a file that the card capture rewrites";
        }
        refuse(-4, reason);
      }
    }
  }

  echo_command_line(nargs);

  for (const RequiredUnit& r : needs.required) {
    if (jclpntu.iust[r.unit] == 0) stop_unbound(needs, iu, list_count);
  }
  if (absent_input != nullptr) stop_absent_input(*absent_input, absent_name);

  if (stdin_due) capture_cards();
}

}  // namespace topbin::cmdline
