#include "fuzz/fuzz_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fieldio/recpk2.h"
#include "runtime/unit_table.h"
#include "runtime/diagnostics.h"
#include "runtime/xit.h"

namespace topbin::fuzz {
namespace {

void throw_run_ended(int status) { throw RunEnded{status}; }

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void begin_input() {
  runtime::set_exit_hook(throw_run_ended);
  runtime::init_streams();
  fieldio::reset_packer_messages();
  runtime::open_unit(6, "/dev/null", runtime::FileKind::text);
}

void end_input() { runtime::flush_close_all(); }

std::string scratch_file(std::string_view stem, const std::uint8_t* bytes, std::size_t size) {
  std::string path = "/tmp/topbin_fuzz_" + std::to_string(::getpid()) + "_" + std::string(stem);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fail("cannot create " + path);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) fail("cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

void fail(std::string_view what) {
  write_stderr("fuzz property failed: ");
  write_stderr(what);
  write_stderr("\n");
  std::abort();
}

void check_status(const RunEnded& end, std::initializer_list<int> allowed,
                  std::string_view target) {
  for (int status : allowed) {
    if (end.status == status) return;
  }
  fail(std::string(target) + ": run ended with unexpected status " + std::to_string(end.status));
}

}  // namespace topbin::fuzz
