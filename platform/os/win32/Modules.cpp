// Modules and their resources over the Win32 loader, and the names of package modules.

#include <string>
#include <vector>

#include "vcl/Resources.h"
#include "vcl/SysUtils.h"
#include "internal/System.h"
#include "vcl/Windows.h"
#include "Win32.h"

namespace Vcl {

namespace {

thread_local std::string lastError;

void SetLastErrorText(std::string text) { lastError = std::move(text); }

bool IsPath(const std::string& name) { return name.find_first_of("/\\:") != std::string::npos; }

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string FileNameOf(::HMODULE module) {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    const ::DWORD n = ::GetModuleFileNameA(module, buf.data(), static_cast<::DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The folder of this library (vcl40), where the packages built with it usually sit.
std::string RuntimeDirectory() {
  ::HMODULE self = nullptr;
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<const char*>(&RuntimeDirectory), &self))
    return {};
  return DirectoryOf(FileNameOf(self));
}

bool FileExists(const std::string& path) {
  const ::DWORD a = ::GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

::HMODULE Native(HMODULE module) { return reinterpret_cast<::HMODULE>(module); }

std::string ModuleLabel(HMODULE module) {
  const std::string path = GetModuleFileNameA(module);
  return path.empty() ? std::string("module") : path;
}

// A resource type or name as the loader takes it.
const char* ResourceId(const TResName& name) {
  return name.Id != 0 ? MAKEINTRESOURCEA(name.Id) : name.Text.c_str();
}

}  // namespace

std::string PackageFileName(const std::string& name) {
  if (IsPath(name)) return name;
  return name + ".bpl";
}

std::string PackageNameOfFile(const std::string& path) {
  const auto slash = path.find_last_of("/\\:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (const auto dot = base.find('.'); dot != std::string::npos) base.erase(dot);
  return base;
}

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    SetLastErrorText("LoadLibrary: no file name given");
    return nullptr;
  }
  const std::string name(fileName);
  std::vector<std::string> candidates;
  if (!IsPath(name))
    for (const std::string& dir : {DirectoryOf(FileNameOf(nullptr)), RuntimeDirectory()})
      if (!dir.empty()) candidates.push_back(dir + "\\" + name);
  for (const std::string& path : candidates) {
    if (!FileExists(path)) continue;
    // A file that is there but cannot be loaded is the answer: loading another of the same name
    // from elsewhere would hide the fault.
    if (::HMODULE h = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
      return reinterpret_cast<HMODULE>(h);
    SetLastErrorText(path + ": cannot be loaded: " + Win32::LastErrorText());
    return nullptr;
  }
  if (::HMODULE h = ::LoadLibraryA(fileName)) return reinterpret_cast<HMODULE>(h);
  SetLastErrorText(name + ": cannot be loaded: " + Win32::LastErrorText());
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastErrorText("FreeLibrary: no module given");
    return 0;
  }
  if (!::FreeLibrary(Native(module))) {
    SetLastErrorText("FreeLibrary: " + Win32::LastErrorText());
    return 0;
  }
  return 1;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) {
    SetLastErrorText("GetProcAddress: no module or name given");
    return nullptr;
  }
  void* sym = reinterpret_cast<void*>(::GetProcAddress(Native(module), name));
  if (sym == nullptr) SetLastErrorText(ModuleLabel(module) + ": no exported symbol " + name);
  return sym;
}

std::string GetModuleFileNameA(HMODULE module) { return FileNameOf(Native(module)); }

std::string GetLastErrorText() { return lastError; }

HRSRC FindResourceA(HMODULE module, const TResName& name, const TResName& type) {
  if (::HRSRC r = ::FindResourceA(Native(module), ResourceId(name), ResourceId(type)))
    return reinterpret_cast<HRSRC>(r);
  SetLastErrorText(ModuleLabel(module) + ": no resource " + ResNameToString(name) + " of type " +
                   ResNameToString(type) + ": " + Win32::LastErrorText());
  return nullptr;
}

const void* LockResource(HMODULE module, HRSRC resource) {
  if (resource == nullptr) {
    SetLastErrorText("LockResource: not a resource of " + ModuleLabel(module));
    return nullptr;
  }
  const ::HGLOBAL data = ::LoadResource(Native(module), reinterpret_cast<::HRSRC>(resource));
  const void* p = data != nullptr ? ::LockResource(data) : nullptr;
  if (p == nullptr)
    SetLastErrorText("LockResource: " + ModuleLabel(module) + ": " + Win32::LastErrorText());
  return p;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (resource == nullptr) {
    SetLastErrorText("SizeofResource: not a resource of " + ModuleLabel(module));
    return 0;
  }
  return ::SizeofResource(Native(module), reinterpret_cast<::HRSRC>(resource));
}

}  // namespace Vcl
