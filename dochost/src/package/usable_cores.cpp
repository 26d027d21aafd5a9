// The cgroup a process is in is named by /proc/self/cgroup relative to its hierarchy's root;
// where that hierarchy is mounted (and which part of it a container sees) only mountinfo
// tells, so both are read. A quota set on a cgroup above the process's own limits it too,
// so the folders are walked up to the mount.
#include "package/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace docmill::dochost {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// mountinfo writes a space, tab, newline and backslash in a path as an octal escape.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct TMount {
  std::string root;  // the folder of the hierarchy that is mounted
  fs::path point;    // where
};

// The mounts of cgroup v2 (`controller` empty) or of the v1 hierarchy that holds `controller`.
std::vector<TMount> CgroupMounts(const fs::path& root, const std::string& controller) {
  std::vector<TMount> mounts;
  std::ifstream in(root / "proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream mount(line.substr(0, dash)), source(line.substr(dash + 3));
    std::string id, parent, device, folder, point, type, name, options;
    if (!(mount >> id >> parent >> device >> folder >> point) || !(source >> type >> name >> options)) continue;
    if (controller.empty() ? type != "cgroup2" : type != "cgroup" || !Contains(Split(options, ','), controller))
      continue;
    mounts.push_back({Unescape(folder), root / fs::path(Unescape(point)).relative_path()});
  }
  return mounts;
}

// A positive count of microseconds; v1 writes an unlimited quota as -1.
std::optional<uint64_t> ReadMicroseconds(std::istream& in) {
  int64_t value = 0;
  if (in >> value && value > 0) return static_cast<uint64_t>(value);
  return std::nullopt;
}

uint64_t CoresOf(uint64_t quota, uint64_t period) { return std::max<uint64_t>(1, (quota + period - 1) / period); }

// The quota set on this one folder, in cores; nullopt where it sets none.
std::optional<uint64_t> FolderLimit(const fs::path& folder, bool v2) {
  if (v2) {
    // "max 100000" when unlimited, else "QUOTA PERIOD" in microseconds.
    std::ifstream in(folder / "cpu.max");
    std::string quota;
    if (!(in >> quota) || quota == "max") return std::nullopt;
    std::istringstream number(quota);
    auto q = ReadMicroseconds(number), p = ReadMicroseconds(in);
    if (!q || !p) return std::nullopt;
    return CoresOf(*q, *p);
  }
  std::ifstream quotaIn(folder / "cpu.cfs_quota_us"), periodIn(folder / "cpu.cfs_period_us");
  auto q = ReadMicroseconds(quotaIn), p = ReadMicroseconds(periodIn);
  if (!q || !p) return std::nullopt;
  return CoresOf(*q, *p);
}

// The smallest quota from the process's cgroup `path` up to the top of the mount that shows it.
std::optional<uint64_t> HierarchyLimit(const fs::path& root, const std::string& path, const std::string& controller) {
  for (const TMount& mount : CgroupMounts(root, controller)) {
    // A mount of a sub-folder of the hierarchy (as a container gets) shows the cgroups below it.
    std::string below;
    if (mount.root == "/") below = path;
    else if (path == mount.root || path.rfind(mount.root + "/", 0) == 0) below = path.substr(mount.root.size());
    else continue;
    const fs::path top = mount.point.lexically_normal();
    fs::path folder = (mount.point / fs::path(below).relative_path()).lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();  // "…/cgroup/" for the mount's own cgroup
    if (!fs::is_directory(folder)) continue;
    std::optional<uint64_t> limit;
    for (;;) {
      if (auto here = FolderLimit(folder, controller.empty())) limit = std::min(limit.value_or(*here), *here);
      if (folder == top || !folder.has_relative_path() || folder.parent_path() == folder) break;
      folder = folder.parent_path();
    }
    return limit;
  }
  return std::nullopt;
}

unsigned AffinityCores() {
  struct TFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
  };
  // A machine may have more CPUs than cpu_set_t holds; the kernel says so with EINVAL.
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    std::unique_ptr<cpu_set_t, TFree> set(CPU_ALLOC(cpus));
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set.get()) == 0)
      return static_cast<unsigned>(std::max(1, CPU_COUNT_S(size, set.get())));
    if (errno != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::optional<unsigned> CgroupCoreLimit(const fs::path& root) {
  std::ifstream in(root / "proc/self/cgroup");
  std::optional<uint64_t> limit;
  // "ID:CONTROLLERS:PATH": cgroup v2 has ID 0 and no controllers.
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    std::optional<uint64_t> here;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) here = HierarchyLimit(root, path, "");
    else if (Contains(Split(controllers, ','), "cpu")) here = HierarchyLimit(root, path, "cpu");
    if (here) limit = std::min(limit.value_or(*here), *here);
  }
  if (!limit) return std::nullopt;
  return static_cast<unsigned>(std::min<uint64_t>(*limit, 1u << 20));
}

unsigned UsableCores() {
  const unsigned cores = AffinityCores();
  const std::optional<unsigned> quota = CgroupCoreLimit("/");
  return std::max(1u, quota ? std::min(cores, *quota) : cores);
}

}  // namespace docmill::dochost
