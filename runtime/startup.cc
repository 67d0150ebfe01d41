#include "runtime/startup.h"

#include <fenv.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "runtime/exit_status.h"
#include "runtime/stream.h"

namespace topbin::runtime {
namespace {

int saved_argc = 0;
char** saved_argv = nullptr;

void write_stderr(const char* s) {
  std::size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(2, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Ends the run on a trapped floating-point exception before the result of
// the failing operation can be printed or written.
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
  std::string_view prog = program_name();
  char line[160];
  std::size_t n = 0;
  for (char c : prog) {
    if (n < 100) line[n++] = c;
  }
  line[n] = '\0';
  write_stderr(line);
  write_stderr(": ");
  write_stderr(what);
  write_stderr(": run stopped\n");
  flush_close_all();
  std::_Exit(kExitFloatingPoint);
}

}  // namespace

void enable_fp_traps() {
  struct sigaction sa {};
  sa.sa_sigaction = on_fpe;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGFPE, &sa, nullptr);
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
#if defined(__x86_64__)
  // Gradual underflow: neither flush-to-zero nor denormals-are-zero.
  _mm_setcsr(_mm_getcsr() & ~(0x8000u | 0x0040u));
#endif
  ::feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

bool answer_help_or_version(int argc, char** argv, std::string_view usage, std::string_view version,
                            int& status) {
  if (argc != 2) return false;
  std::string_view only = argv[1];
  std::string_view text;
  if (only == "--help") {
    text = usage;
  } else if (only == "--version") {
    text = version;
  } else {
    return false;
  }
  status = 0;
  while (!text.empty()) {
    ssize_t n = ::write(1, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      status = kExitStreamFailure;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void start(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
  init_streams();
  enable_fp_traps();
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
