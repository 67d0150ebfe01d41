/*
 * Gives fuzz targets an in-memory input file and a common way to stop, which scratch_fd itself
 * uses when a system call fails.
 */
#include "fuzz/fuzz_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace topbin::fuzz {
namespace {

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    // Gives up quietly, so that fail still reaches its abort.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int scratch_fd(const std::uint8_t* bytes, std::size_t size) {
  const int fd = ::memfd_create("topbin_fuzz", MFD_CLOEXEC);
  if (fd < 0) fail("cannot create an in-memory file");
  std::size_t done = 0;
  // One write may take fewer bytes than asked, so the rest is offered again. With size 0 the loop
  // is skipped and bytes may be null.
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) fail("cannot write the in-memory file");
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) fail("cannot rewind the in-memory file");
  return fd;
}

void fail(std::string_view what) {
  write_stderr("fuzz property failed: ");
  write_stderr(what);
  write_stderr("\n");
  std::abort();
}

}  // namespace topbin::fuzz
