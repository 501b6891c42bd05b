#pragma once
// How much memory tintsep may use for the pictures it works on at once.

#include <cstdint>
#include <string>

namespace Tintsep {

// Returns the smallest memory limit of a cgroup on this process's path, given the text of
// /proc/self/cgroup and the folder where cgroups are mounted: cgroup v2's memory.max, or v1's
// memory.limit_in_bytes under ROOT/memory, from the process's own group up to the top (a
// container often sees its own group as the top). Returns 0 when no group sets a limit.
std::uint64_t CgroupMemoryLimit(const std::string& proc_self_cgroup,
                                const std::string& root = "/sys/fs/cgroup");

// Returns the bytes the pictures being separated at once may take: half the physical memory, or
// three quarters of the cgroup's limit when that is smaller.
std::uint64_t MemoryForJobs();

}  // namespace Tintsep
