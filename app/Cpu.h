#pragma once
// How many processors this process may really use.

#include <optional>
#include <string>

namespace Tintsep {

// Returns the number of threads this process may use: the processors of its CPU affinity mask,
// bounded by its cgroup's CPU quota when there is one; at least 1.
unsigned UsableCores();

// Returns the whole processors a cgroup v2 "cpu.max" or v1 quota/period pair allows ("max" or no
// quota: none); rounds up, at least 1. Split out for the tests.
std::optional<unsigned> CoresOfQuota(const std::string& cpuMax);

}  // namespace Tintsep
