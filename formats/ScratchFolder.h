#pragma once
// Inside formats/ tests only: files in a folder of the test program's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Tintsep::Testing {

// Returns name in a folder of this test program's own, removed when it ends, so that tests running
// at once, in this tree or in another, never write the same file.
inline std::string Scratch(const std::string& name) {
  static const std::string folder = [] {
    std::string path = ::testing::TempDir() + "tintsep-formats-XXXXXX";
    return mkdtemp(path.data()) ? path : std::string();
  }();
  static const struct TRemove {
    std::string Path;
    ~TRemove() {
      std::error_code ec;
      if (!Path.empty()) std::filesystem::remove_all(Path, ec);
    }
  } remove{folder};
  if (folder.empty()) throw std::runtime_error("cannot make a scratch folder");
  return folder + "/" + name;
}

}  // namespace Tintsep::Testing
