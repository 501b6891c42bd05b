/*
 * Takes the processor count from the affinity mask and lowers it to the cgroup CPU quota when one
 * is found. UsableCores asks CgroupCores, which finds the process's group and passes the quota
 * text to CoresOfQuota. A quota file that can't be read comes back as empty text, which parses as
 * no quota, so no error is reported.
 */
#include "Cpu.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace Tintsep {

// Divides quota by period, rounding up: "150000 100000" gives (150000 + 99999) / 100000 = 2. Fewer
// than two fields give none.
std::optional<unsigned> CoresOfQuota(const std::string& cpuMax) {
  std::istringstream in(cpuMax);
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
  long long q = 0;
  try {
    q = std::stoll(quota);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // cgroup v1 writes -1 for no limit.
  if (q <= 0) return std::nullopt;
  return static_cast<unsigned>(std::max(1LL, (q + period - 1) / period));
}

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The quota of this process's own cgroup (v2), or of the v1 cpu controller.
std::optional<unsigned> CgroupCores() {
  const std::string self = ReadSmallFile("/proc/self/cgroup");
  std::istringstream lines(self);
  for (std::string line; std::getline(lines, line);) {
    // "0::/path" (v2) or "N:cpu,cpuacct:/path" (v1).
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      // The quota of any enclosing group applies too; the nearest one found is taken.
      for (std::string dir = path;;) {
        if (const auto cores = CoresOfQuota(ReadSmallFile("/sys/fs/cgroup" + dir + "/cpu.max"))) {
          return cores;
        }
        // "/a/b" becomes "/a", then "", which reads the top group; that pass finds no slash and
        // ends the walk.
        const auto slash = dir.rfind('/');
        if (slash == std::string::npos || dir == "/") break;
        dir.erase(slash);
      }
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      // The commas added around the list make cpu match as a whole name, not as part of cpuset or
      // cpuacct.
      const std::string base = "/sys/fs/cgroup/cpu,cpuacct" + path;
      const std::string base_alt = "/sys/fs/cgroup/cpu" + path;
      for (const std::string& b : {base, base_alt}) {
        const std::string quota = ReadSmallFile(b + "/cpu.cfs_quota_us");
        const std::string period = ReadSmallFile(b + "/cpu.cfs_period_us");
        if (const auto cores = CoresOfQuota(quota + " " + period)) return cores;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

unsigned UsableCores() {
  // hardware_concurrency may return 0 when the count is unknown.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  // If this fails, the hardware count stands.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cores = std::max(1, CPU_COUNT(&set));
  }
  if (const auto quota = CgroupCores()) cores = std::min(cores, *quota);
  return std::max(1u, cores);
}

}  // namespace Tintsep
