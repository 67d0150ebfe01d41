#include "runtime/cpu_quota.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace topbin::runtime {
namespace {

// A whole small file (a control group's setting) as text; empty when it
// cannot be read.
std::string read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool parse_int(std::string_view text, std::int64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data();
}

// The CPUs the quotas of the control group at `path` (as /proc/self/cgroup
// names it, from "/") and of every group above it allow.
int cpus_within_cgroups(int cpus, std::string path, bool v2) {
  for (;;) {
    std::int64_t quota = -1;
    std::int64_t period = 0;
    if (v2) {
      // "max 100000" or "QUOTA PERIOD", in microseconds.
      const std::string text = read_small_file("/sys/fs/cgroup" + path + "/cpu.max");
      const std::size_t space = text.find(' ');
      if (space != std::string::npos && !text.starts_with("max") &&
          parse_int(std::string_view(text).substr(space + 1), period)) {
        parse_int(text, quota);
      }
    } else {
      const std::string base = "/sys/fs/cgroup/cpu" + path;
      if (parse_int(read_small_file(base + "/cpu.cfs_quota_us"), quota)) {
        parse_int(read_small_file(base + "/cpu.cfs_period_us"), period);
      }
    }
    cpus = cpus_within_quota(cpus, quota, period);
    if (path.empty() || path == "/") return cpus;
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
}

// The quota of this process's control group: the v2 entry "0::PATH", or the
// v1 entry of the cpu controller "N:...cpu...:PATH".
int cpus_within_own_cgroup(int cpus) {
  const std::string table = read_small_file("/proc/self/cgroup");
  std::string_view rest = table;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (line.starts_with("0::")) return cpus_within_cgroups(cpus, path, true);
    for (std::string_view c = controllers; !c.empty();) {
      const std::size_t comma = c.find(',');
      if (c.substr(0, comma) == "cpu") return cpus_within_cgroups(cpus, path, false);
      c = comma == std::string_view::npos ? std::string_view() : c.substr(comma + 1);
    }
  }
  return cpus;
}

}  // namespace

int cpus_within_quota(int cpus, std::int64_t quota, std::int64_t period) noexcept {
  if (quota < 0 || period <= 0) return cpus;
  const std::int64_t allowed = std::max<std::int64_t>(quota / period, 1);
  return allowed < cpus ? static_cast<int>(allowed) : cpus;
}

int available_cpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  if (count < 2) return 1;
  return cpus_within_own_cgroup(count);
}

}  // namespace topbin::runtime
