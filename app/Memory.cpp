/*
 * Sizes the memory shared by jobs and makes each job wait for its part. The budget is the smaller
 * of a share of physical memory and a share of the tightest cgroup limit, with 0 meaning no limit
 * throughout the cgroup code. Jobs are priced by formulas in pixels and bytes, and the same price
 * must be acquired before the work and released after it.
 */
#include "Memory.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Interrupt.h"

namespace Tintsep {

namespace {

// Returns the number in a limit file, or 0 when it is missing, "max" or too big to be a limit.
std::uint64_t ReadLimit(const std::string& path) {
  // A missing file fails the read, and text that is no number makes stoull throw; both count as no
  // limit, so the walk up the path goes on.
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return 0;
  try {
    const unsigned long long value = std::stoull(text);
    // cgroup v1 says "no limit" with a number near 2^63.
    return value >= (std::uint64_t{1} << 60) ? 0 : value;
  } catch (const std::exception&) {
    return 0;
  }
}

// Returns the smallest limit in file name of the groups from path up to the top of base.
std::uint64_t SmallestOnPath(const std::string& base, std::string path, const char* name) {
  std::uint64_t smallest = 0;
  // For "/box/job" this reads the file in base/box/job, base/box and base itself, since a parent's
  // limit also binds its children.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::uint64_t limit = ReadLimit(base + (path == "/" ? "" : path) + "/" + name);
    if (limit != 0 && (smallest == 0 || limit < smallest)) smallest = limit;
    if (path.empty() || path == "/") return smallest;
    const auto slash = path.find_last_of('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

}  // namespace

std::uint64_t CgroupMemoryLimit(const std::string& proc_self_cgroup, const std::string& root) {
  std::uint64_t smallest = 0;
  const auto keep = [&](std::uint64_t limit) {
    if (limit != 0 && (smallest == 0 || limit < smallest)) smallest = limit;
  };
  std::istringstream lines(proc_self_cgroup);
  for (std::string line; std::getline(lines, line);) {
    // hierarchy-ID:controller-list:cgroup-path
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    // Only the first two colons separate fields, so a path may hold colons itself; a line with
    // fewer is skipped.
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      keep(SmallestOnPath(root, path, "memory.max"));
    } else {
      std::istringstream names(controllers);
      for (std::string name; std::getline(names, name, ',');) {
        if (name == "memory") keep(SmallestOnPath(root + "/memory", path, "memory.limit_in_bytes"));
      }
    }
  }
  return smallest;
}

std::uint64_t MemoryForJobs() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  std::uint64_t budget = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) *
                                                     static_cast<std::uint64_t>(page) / 2
                                               : std::uint64_t{4} << 30;
  std::ifstream in("/proc/self/cgroup");
  std::stringstream text;
  text << in.rdbuf();
  if (const std::uint64_t limit = CgroupMemoryLimit(text.str()); limit != 0) {
    // Dividing first keeps the product from overflowing: a 1 GiB limit gives 805306368 bytes.
    budget = std::min(budget, limit / 4 * 3);
  }
  return budget;
}

std::uint64_t JobBytes(std::uint64_t pixels) { return 19 * pixels + (32u << 20); }

std::uint64_t FormBytes(const TFormSurvey& survey, std::uint64_t form_bytes) {
  std::uint64_t pictures = 0;
  std::uint64_t largest = 0;
  for (const TFormSurvey::TPicture& picture : survey.Pictures) {
    const std::uint64_t pixels = std::uint64_t{picture.Width} * picture.Height;
    pictures += 4 * pixels;
    largest = std::max(largest, pixels);
  }
  std::uint64_t area = 0;
  for (const TFormSurvey::TImage& image : survey.Images) {
    // A zero or negative side is left out, because the cast to unsigned would turn a negative one
    // into a huge area.
    if (image.Width > 0 && image.Height > 0) {
      area = std::max(
          area, static_cast<std::uint64_t>(image.Width) * static_cast<std::uint64_t>(image.Height));
    }
  }
  return 2 * form_bytes + pictures + 3 * largest + 12 * area + (32u << 20);
}

void TMemoryBudget::Acquire(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return Interrupted() || in_use_ == 0 || in_use_ + bytes <= limit_; });
  // This comes before the addition, so a stopped wait leaves nothing to release.
  CheckInterrupted();
  in_use_ += bytes;
}

void TMemoryBudget::Release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
  }
  // Waiters want different amounts, so all are woken to test their own: waking one might pick a
  // job that still does not fit.
  ready_.notify_all();
}

}  // namespace Tintsep
