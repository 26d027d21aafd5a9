// How many cores this process may keep busy, so that a worker pool is sized by what the
// scheduler will give it (an affinity mask from taskset, a container's CPU quota) rather
// than by the machine's core count. Internal to the document host.
#pragma once

#include <filesystem>
#include <optional>

namespace docmill::dochost {

// The CPUs of the calling thread's affinity mask, capped by its cgroup's CPU quota; at least 1.
unsigned UsableCores();

// The CPU quota of this process's cgroup in whole cores (rounded up, at least 1): the
// smallest of cgroup v2 cpu.max and v1 cpu.cfs_quota_us / cpu.cfs_period_us over its cgroup
// and the cgroups above it. Read from proc/self/cgroup, proc/self/mountinfo and the
// folders they name, all under `root` ("/" for this machine, a test's folder otherwise).
// nullopt where no quota applies or the files cannot be read.
std::optional<unsigned> CgroupCoreLimit(const std::filesystem::path& root);

}  // namespace docmill::dochost
