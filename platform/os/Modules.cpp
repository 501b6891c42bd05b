// LoadLibraryA's checks and the order of its search, and the last error's text; the loader's own
// calls are in posix/ and win32/.

#include <string>
#include <vector>

#include "internal/System.h"
#include "vcl/Windows.h"

namespace Vcl {

namespace {

thread_local std::string lastError;

}  // namespace

void SetLastErrorText(std::string text) { lastError = std::move(text); }

std::string GetLastErrorText() { return lastError; }

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLastErrorText("LoadLibrary: no file name given");
    return nullptr;
  }
  const std::string name(fileName);
  if (!IsModulePath(name)) {
    std::string previous;
    for (const std::string& folder : ModuleSearchFolders()) {
      if (folder.empty()) continue;
      const std::string path = JoinModulePath(folder, name);
      if (path == previous || !ModuleFileExists(path)) continue;
      previous = path;
      // A file that is there but cannot be loaded is the answer: loading another of the same
      // name from elsewhere would hide the fault.
      return OpenModule(path, /*found=*/true);
    }
  }
  return OpenModule(name, /*found=*/false);
}

}  // namespace Vcl
