#include "runtime/startup.h"

#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "runtime/descriptor_io.h"
#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"
#include "runtime/stop_signals.h"
#include "runtime/unit_table.h"

namespace topbin::runtime {
namespace {

int saved_argc = 0;
char** saved_argv = nullptr;

// Set by the program before each field's work, read by the trap handler.
// Lock-free atomics are async-signal-safe.
std::atomic<int> trap_where{static_cast<int>(TrapField::none)};
std::atomic<std::int64_t> trap_number{0};

// Ends the run on a trapped floating-point exception before the result of
// the failing operation can be printed or written.  Only write(2) and _exit:
// the interrupted code may hold the stream layer in any state.
void on_fpe(int, siginfo_t* info, void*) {
  const char* what = "floating-point exception";
  switch (info->si_code) {
    case FPE_FLTINV:
      what = "floating invalid";
      break;
    case FPE_FLTDIV:
      what = "floating divide by zero";
      break;
    case FPE_FLTOVF:
      what = "floating overflow";
      break;
    case FPE_INTDIV:
      what = "integer divide by zero";
      break;
    case FPE_INTOVF:
      what = "integer overflow";
      break;
    default:
      break;
  }
  write_buffered_for_signal();
  FixedLine<256> line;
  line.add_program_prefix(/*name_max=*/100);
  line.add(what);
  // The field being read or folded, or being packed and written.
  const auto where = static_cast<TrapField>(trap_where.load(std::memory_order_relaxed));
  if (where != TrapField::none) {
    line.add(where == TrapField::input ? " in input field " : " in output field ");
    line.add_number(trap_number.load(std::memory_order_relaxed));
  }
  line.add(": run stopped\n");
  line.write_to_stderr();
  ::_exit(kExitFloatingPoint);
}

}  // namespace

void enable_fp_traps() {
  struct sigaction sa {};
  sa.sa_sigaction = on_fpe;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  // A termination signal must not write the listing a second time or add a
  // second line while the trap ends the run.
  add_stop_signals(sa.sa_mask);
  ::sigaction(SIGFPE, &sa, nullptr);
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
#if defined(__x86_64__)
  // Gradual underflow: neither flush-to-zero nor denormals-are-zero.
  _mm_setcsr(_mm_getcsr() & ~(0x8000u | 0x0040u));
#endif
  ::feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

bool take_options(int& argc, char** argv, std::string_view usage, std::string_view version,
                  int& status) {
  if (argc == 2) {
    const std::string_view only = argv[1];
    std::string_view text;
    if (only == "--help" || only == "-h") text = usage;
    if (only == "--version") text = version;
    if (!text.empty()) {
      status = write_all(1, text.data(), text.size()).ok() ? kExitNormal : kExitStreamFailure;
      return true;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") {
      // The end of the options: dropped, and what follows is a name.
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      argv[argc] = nullptr;
      return false;
    }
    if (!a.starts_with('-')) continue;
    std::string_view name(argv[0] != nullptr ? argv[0] : "");
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
      name.remove_prefix(slash + 1);
    }
    std::string line(name);
    line += ": ";
    if (a == "--help" || a == "-h" || a == "--version") {
      line += a;
      line += " is given alone";
    } else {
      line += "unknown option ";
      line += a;
      line += " (a file whose name begins with - is named ./";
      line += a;
      line += ")";
    }
    line += '\n';
    line += usage.substr(0, usage.find('\n') + 1);
    write_stderr(line);
    status = kExitUsage;
    return true;
  }
  return false;
}

void start(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
  init_streams();
  enable_fp_traps();
}

void set_trap_field(TrapField where, std::int64_t number) noexcept {
  trap_number.store(number, std::memory_order_relaxed);
  trap_where.store(static_cast<int>(where), std::memory_order_relaxed);
}

std::int64_t arg_count() { return saved_argc > 0 ? saved_argc - 1 : 0; }

std::string_view arg(std::int64_t i) {
  if (saved_argv == nullptr || i < 0 || i >= saved_argc) return {};
  return saved_argv[i];
}

std::string_view program_name() {
  std::string_view name = arg(0);
  std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name.empty() ? std::string_view("topbin") : name;
}

}  // namespace topbin::runtime
