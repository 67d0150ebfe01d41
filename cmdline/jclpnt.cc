#include "cmdline/jclpnt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "cmdline/card_capture.h"
#include "cmdline/dirtst.h"
#include "cmdline/ofappnd.h"
#include "runtime/machtyp.h"
#include "runtime/startup.h"
#include "runtime/stream.h"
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

[[noreturn]] void refuse(std::int64_t status) { runtime::xit("JCLPNT", status); }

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
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

bool regular_file_identity(std::string_view name, FileIdentity& id) {
  const std::string path(name);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

struct BoundFiles {
  FileIdentity ids[kMaxPositions];
  std::int64_t count = 0;

  void add(std::string_view name) {
    FileIdentity id{};
    if (regular_file_identity(name, id)) ids[count++] = id;
  }
  bool holds(std::string_view name) const {
    FileIdentity id{};
    if (!regular_file_identity(name, id)) return false;
    return std::any_of(ids, ids + count, [&id](const FileIdentity& b) {
      return b.device == id.device && b.inode == id.inode;
    });
  }
};

void print_truncated_line(std::string_view line) {
  std::string text = "0** ";
  text += line;
  runtime::write_line(kListUnit, text);
  runtime::write_line(kListUnit, "");
  runtime::write_line(kListUnit,
                      "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.");
}

[[noreturn]] void refuse_full_slot(const Slot& s) {
  runtime::write_line(kListUnit, "");
  runtime::write_line(kListUnit, "*** WARNING: FILE NAME ");
  std::string text = "    ";
  text += view(s);
  runtime::write_line(kListUnit, text);
  runtime::write_line(kListUnit, "*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
  refuse(-7);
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
    if (m >= kSlotChars) refuse_full_slot(slot(i));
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

}  // namespace

void jclpnt(std::int64_t& nf, std::span<const std::int64_t> units) {
  std::fill(std::begin(jclpntu.iua), std::end(jclpntu.iua), 0);
  std::fill(std::begin(jclpntu.iust), std::end(jclpntu.iust), 0);
  bool stdin_due = false;
  jclpntr.tostdout = kTrue;

  if (nf > kMaxPositions) refuse(-1);
  // A list the caller cannot have meant: no unit, more units claimed than
  // given, or a unit outside the table.
  if (nf < 1 || nf > static_cast<std::int64_t>(units.size())) refuse(-1);
  std::int64_t iu[kMaxPositions];
  for (std::int64_t i = 0; i < nf; ++i) {
    const std::int64_t u = units[static_cast<std::size_t>(i)];
    if (u < -kMaxUnitNumber || u > kMaxUnitNumber) refuse(-1);
    iu[i] = u;
  }
  // iu[i - 1] is the unit of argument position i.
  auto unit_at = [&iu](std::int64_t position) { return iu[position - 1]; };

  const std::int64_t nargs = runtime::arg_count();
  if (nargs > nf) refuse(-2);

  stdin_due = std::any_of(iu, iu + nf, [](std::int64_t u) { return u == kCardUnit; });

  // Units 97 and 98 belong to the card capture whenever it may run.
  for (std::int64_t i = 1; i <= nf; ++i) {
    const std::int64_t u = unit_at(i) < 0 ? -unit_at(i) : unit_at(i);
    if (stdin_due && (u == 97 || u == 98)) refuse(-3);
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
  for (std::int64_t i = 1; i <= nargs; ++i) {
    Slot& s = slot(i);
    fill_slot(s, runtime::arg(i));
    if (is_placeholder(s)) continue;

    if (i == 1 && truth(jclpntd.ldir)) {
      dirtst(view(s), jclpntd.ldir, jclpntd.lendir, jclpntd.dirnam);
    }

    for (std::int64_t j = 1; j < i; ++j) {
      if (slot(j) == s) refuse(-4);
    }
    const std::int64_t u = unit_at(i);
    const std::string_view name = bound_file_name(s, u);
    if (bound.holds(name)) refuse(-4);

    const std::string_view text = view(s);
    if (u == kListUnit || text.starts_with(kOutputKey)) {
      jclpntr.tostdout = kFalse;
      std::int64_t ios = 0;
      ofappnd(kListUnit, name, "FORMATTED", ios);
      if (ios != 0) runtime::open_failure(kListUnit, name, static_cast<int>(ios));
      bound.add(name);
      if (!text.starts_with(kOutputKey)) prefix_slot(s, kOutputKey);
    } else if (u == kCardUnit || text.starts_with(kInputKey)) {
      if (!stdin_due) refuse(-5);
      runtime::open_unit(kCardUnit, name, runtime::FileKind::text);
      bound.add(name);
      if (!text.starts_with(kInputKey)) prefix_slot(s, kInputKey);
      stdin_due = false;
    } else {
      if (u == 0) refuse(-6);
      const std::int64_t unit = u < 0 ? -u : u;
      const bool is_text = u < 0;
      // In directory mode a first argument that names a directory is
      // registered but not opened.
      if (!(i == 1 && truth(jclpntd.ldir))) {
        if (truth(jclpntp.appndmd)) {
          std::int64_t ios = 0;
          ofappnd(unit, name, is_text ? "FORMATTED" : "UNFORMATTED", ios);
        } else {
          runtime::open_unit(unit, name,
                             is_text ? runtime::FileKind::text : runtime::FileKind::binary);
        }
        bound.add(name);
      }
      jclpntu.iust[unit] = is_text ? -1 : 1;
      jclpntu.iua[nf] = unit;
      ++nf;
    }
  }

  // The capture rewrites its three fixed files; a file named on the command
  // line that is one of them would be overwritten before it is used.
  if (stdin_due) {
    for (std::string_view capture_file : {"Input_Cards", "Ftn_Unit_5", "Scratch"}) {
      if (bound.holds(capture_file)) refuse(-4);
    }
  }

  echo_command_line(nargs);

  if (stdin_due) capture_cards();
}

}  // namespace topbin::cmdline
