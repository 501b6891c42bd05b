#pragma once
// How much memory tintsep may use for the pictures it works on at once.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "Input.h"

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

// Returns the bytes one input needs while it is separated and written, beyond what its reader
// needs: the picture (at most 4 bytes a pixel), its 24-bit copy while it is converted (3), four
// 24-bit plates (12), and room for the encoders and the preview.
std::uint64_t JobBytes(std::uint64_t pixels);

// Returns the bytes a form needs while it is read and separated, from its survey: the form file
// and its tree (form_bytes each), every bitmap it holds decoded at once (at most 4 bytes a pixel),
// a 24-bit copy of the largest while it is converted (3), the plates of the largest working area
// (12), and room for the encoders and the preview.
std::uint64_t FormBytes(const TFormSurvey& survey, std::uint64_t form_bytes);

// Keeps several big pictures from being worked on at once when their plates would not fit in
// memory together. One job may always run, however big.
class TMemoryBudget {
 public:
  explicit TMemoryBudget(std::uint64_t bytes) : limit_(bytes) {}
  // Waits until bytes fit, or a stop is requested (EInterrupted): whoever holds the budget then
  // winds down and lets go.
  void Acquire(std::uint64_t bytes);
  void Release(std::uint64_t bytes);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t limit_;
  std::uint64_t in_use_ = 0;
};

}  // namespace Tintsep
