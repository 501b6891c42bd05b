// libFuzzer target for the tool's form path: what `tintsep separate` does with a form file (read
// it, bind plates and Convert each TDvCMYKImage, write and commit their files), run on each input
// with a small pixel limit. Any input must succeed or fail as a picture does (status 1), never
// crash, and must leave no hidden temporary behind.

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Options.h"
#include "Separate.h"
#include "Terminal.h"

namespace {

// Removes every file of dir; returns whether one was a hidden temporary.
bool Empty(const std::string& dir) {
  bool hidden = false;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) std::abort();
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.starts_with(".tintsep")) hidden = true;
    unlink((dir + "/" + name).c_str());
  }
  closedir(d);
  return hidden;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A folder of this process's own in memory, where syncing the files costs nothing.
  static const std::string dir = [] {
    char tmpl[] = "/dev/shm/form-separate-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl);
  }();
  static std::FILE* const quiet = std::fopen("/dev/null", "w");
  const std::string input = dir + "/form.dfm";
  std::FILE* f = std::fopen(input.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();

  Tintsep::TSeparateOptions options;
  options.Inputs = {input};
  options.OutputDir = dir;
  options.Yes = true;
  options.Quiet = true;
  options.Jobs = 1;
  options.MaxPixels = 1 << 12;
  Tintsep::TTerminal terminal(quiet, /*showProgress=*/false);
  const int status = Tintsep::RunSeparate(options, terminal);
  if (status != 0 && status != 1) std::abort();
  if (Empty(dir)) std::abort();
  return 0;
}
