#include "Memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

TEST(CgroupMemoryLimit, SmallestLimitOnTheProcessPath) {
  const fs::path root = fs::temp_directory_path() / ("tintsep-cgroup-" + std::to_string(getpid()));
  fs::remove_all(root);
  const auto put = [&](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  };
  put(root / "memory.max", "max");
  put(root / "box/memory.max", "1073741824");
  put(root / "box/job/memory.max", "max");
  put(root / "memory/memory.limit_in_bytes", "9223372036854771712");
  put(root / "memory/a/memory.limit_in_bytes", "536870912");
  struct TCase {
    const char* Cgroup;
    std::uint64_t Limit;
  } cases[] = {
      {"0::/box/job\n", 1u << 30},                 // v2: the parent's limit
      {"0::/\n", 0},                               // v2, no limit at the top
      {"0::/elsewhere/deep\n", 0},                 // a path not mounted here
      {"4:memory:/a\n0::/\n", 512u << 20},         // v1 memory controller
      {"4:cpu,memory:/a/b\n", 512u << 20},         // v1, joint controllers, missing child
      {"4:memory:/\n", 0},                         // v1 "unlimited"
      {"4:memory:/a\n0::/box/job\n", 512u << 20},  // both: the smaller
      {"garbage\n", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Cgroup);
    EXPECT_EQ(CgroupMemoryLimit(c.Cgroup, root.string()), c.Limit);
  }
  fs::remove_all(root);
  EXPECT_GT(MemoryForJobs(), 0u);
}

}  // namespace
}  // namespace Tintsep
