// How many CPUs this process may use, for a program deciding whether a
// second thread can pay for itself.
#pragma once

#include <cstdint>

namespace topbin::runtime {

// CPUs this process may use: its scheduling affinity (which taskset and batch
// schedulers set), lowered to the CPU quota of its control group and of the
// groups above it (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us, rounded
// down, at least 1); 1 when the affinity cannot be found.
int available_cpus() noexcept;

// The CPUs a quota of `quota` microseconds in every `period` allows: the
// quotient rounded down, at least 1; `quota` < 0 (no limit) gives `cpus`.
// The smaller of that and `cpus`.
int cpus_within_quota(int cpus, std::int64_t quota, std::int64_t period) noexcept;

}  // namespace topbin::runtime
