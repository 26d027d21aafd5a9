// The cores a worker pool may use: the CPU quota read from cgroup files laid out in a
// temporary folder as a machine has them, and the affinity mask of the calling thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <optional>
#include <string>

#include "pinned_thread.h"
#include "test_support.h"
#include "package/usable_cores.h"

namespace docmill::dochost {
namespace {

using namespace docmill::testing;

// In a mountinfo line the fourth field is the folder of the hierarchy that is mounted, the fifth
// is the mount point, and the filesystem type follows the lone dash. The cases put their files
// under the same mount point inside the temporary root.
constexpr const char* kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The cpu controller sits on a v1 mount here, so the quota is expected from the cpu.cfs_* files
// even with a cgroup2 mount beside it.
constexpr const char* kHybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "34 32 0:31 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

struct TCgroupCase {
  const char* what;
  std::string cgroup;     // proc/self/cgroup
  std::string mountinfo;  // proc/self/mountinfo
  // Paths relative to the temporary root, with their content; a file not listed does not exist.
  std::map<std::string, std::string> files;
  // Empty when no limit is to be found, be it unlimited, missing or unreadable.
  std::optional<unsigned> cores;
};

// The expected count is quota over period, rounded up: 150000 / 100000 gives 2, and 20000 / 100000
// gives 1, not 0. Along the path the smallest limit wins, so 4 cores in a/b under 3 in a give 3.
TEST(UsableCores, ReadsTheCgroupQuotaRoundedUp) {
  const TCgroupCase cases[] = {
      {"v2, a core and a half",
       "0::/app.slice/run.scope\n",
       kV2Mount,
       {{"sys/fs/cgroup/app.slice/run.scope/cpu.max", "150000 100000\n"}},
       2},
      {"v2, less than a core", "0::/run\n", kV2Mount, {{"sys/fs/cgroup/run/cpu.max", "20000 100000\n"}}, 1},
      {"v2, no quota",
       "0::/run\n",
       kV2Mount,
       {{"sys/fs/cgroup/run/cpu.max", "max 100000\n"}, {"sys/fs/cgroup/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2, the parent's quota is the smaller",
       "0::/a/b\n",
       kV2Mount,
       {{"sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"}, {"sys/fs/cgroup/a/cpu.max", "300000 100000\n"}},
       3},
      {"v2, only the parent sets one",
       "0::/a/b\n",
       kV2Mount,
       {{"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}, {"sys/fs/cgroup/a/cpu.max", "200000 50000\n"}},
       4},
      {"v2 in a container that sees its own cgroup as the root",
       "0::/\n",
       kV2Mount,
       {{"sys/fs/cgroup/cpu.max", "300000 100000\n"}},
       3},
      {"v1 beside v2 without the cpu controller",
       "4:cpuset:/\n1:cpu,cpuacct:/job\n0::/job\n",
       kHybridMounts,
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/unified/job/cgroup.procs", ""}},
       3},
      {"v1, unlimited",
       "1:cpu,cpuacct:/job\n",
       kHybridMounts,
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 mounted from the container's own folder of the hierarchy",
       "1:cpu:/docker/f00d\n",
       "33 32 0:30 /docker/f00d /sys/fs/cgroup/cpu ro,relatime - cgroup cgroup rw,cpu\n",
       {{"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000\n"}, {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       2},
      {"a mount point with a space",
       "0::/x\n",
       "30 23 0:26 / /cg\\040two rw - cgroup2 none rw\n",
       {{"cg two/x/cpu.max", "100000 100000\n"}},
       1},
      {"the cgroup's folder is missing",
       "0::/gone\n",
       kV2Mount,
       {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       std::nullopt},
      {"no cgroup file", "", kV2Mount, {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}}, std::nullopt},
      {"garbage", "0::/x\n", kV2Mount, {{"sys/fs/cgroup/x/cpu.max", "lots\n"}}, std::nullopt},
  };
  for (const TCgroupCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    std::filesystem::create_directories(root / "proc/self");
    // An empty string leaves the file out altogether, which is what the "no cgroup file" case
    // needs.
    if (!c.cgroup.empty()) WriteFile(root / "proc/self/cgroup", c.cgroup);
    WriteFile(root / "proc/self/mountinfo", c.mountinfo);
    for (const auto& [path, content] : c.files) {
      // Cgroup folders come into being only as parents of listed files. So "gone" has no folder,
      // and the one-core quota at the mount's root must not be taken in its place.
      std::filesystem::create_directories((root / path).parent_path());
      WriteFile(root / path, content);
    }
    EXPECT_EQ(CgroupCoreLimit(root.Path()), c.cores);
  }
}

TEST(UsableCores, FollowTheAffinityMask) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const unsigned usable = UsableCores();
  EXPECT_GE(usable, 1u);
  // A bound, not an equality, since a CPU quota on the machine running the test can lower the
  // result.
  EXPECT_LE(usable, static_cast<unsigned>(CPU_COUNT(&mask)));
  // Pinned only after the full mask has been read; the destructor puts the old mask back for later
  // tests on this thread.
  TPinnedThread pinned;
  // Holds only if the mask is read again on this call, not remembered from the first.
  EXPECT_EQ(UsableCores(), 1u);
}

}  // namespace
}  // namespace docmill::dochost
