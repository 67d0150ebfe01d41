#include "cmdline/dirtst.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "runtime/diagnostics.h"
#include "runtime/text.h"
#include "runtime/text_lines.h"
#include "runtime/unit_table.h"
#include "runtime/units.h"

extern char** environ;

namespace topbin::cmdline {

namespace {

// The answer is read before any card capture, on the capture's scratch unit.
constexpr std::int64_t kAnswerUnit = runtime::kCaptureScratchUnit;
constexpr char kAnswerFile[] = ".tmp_dirtst";
constexpr std::size_t kNameChars = 128;

using runtime::trim_trailing_blanks;

// Runs chkfldr on `name` and waits for it.  Its exit status is not looked
// at: the answer is the file it leaves.  A checker that cannot be started
// gives no answer at all, so the run stops rather than take the missing
// answer file for "no directory".
void run_chkfldr(std::string_view name) {
  std::string command = "chkfldr";
  std::string operand(name);
  std::string answer = kAnswerFile;
  char* argv[] = {command.data(), operand.data(), answer.data(), nullptr};
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, command.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) runtime::system_failure("cannot start the directory checker " + command, err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void dirtst(std::string_view arg, Flag& ldir, std::int64_t& lendir, std::string& dirnam) {
  const std::string_view name = trim_trailing_blanks(arg);
  ldir = kFalse;
  lendir = static_cast<std::int64_t>(name.size());

  // A stale answer left by an earlier run must not be read as this one's.
  unlink(kAnswerFile);
  run_chkfldr(name);

  // No answer file is the normal answer for a name that is no directory.
  if (!runtime::open_existing_text(kAnswerUnit, kAnswerFile).ok()) return;
  runtime::rewind_unit(kAnswerUnit);
  std::string line;
  if (!runtime::read_line(kAnswerUnit, line).ok()) {
    runtime::stream_failure(kAnswerUnit, "end of file");
  }
  dirnam.assign(line, 0, kNameChars);
  dirnam.resize(kNameChars, ' ');
  runtime::close_unit(kAnswerUnit);
  unlink(kAnswerFile);

  lendir = static_cast<std::int64_t>(trim_trailing_blanks(dirnam).size());
  ldir = kTrue;
}

}  // namespace topbin::cmdline
