// Modules and their resources over the Win32 loader, and the names of package modules.

#include <string>
#include <vector>

#include "internal/System.h"
#include "vcl/Resources.h"
#include "vcl/SysUtils.h"
#include "vcl/Windows.h"

// The system's header last: its macros would rename the library's own declarations.
#include "Win32.h"

namespace Vcl {

namespace {

// The separator itself is dropped, so "C:\app\run.exe" gives "C:\app". A bare file name has no
// folder part and gives an empty string.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string FileNameOf(::HMODULE module) {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    // The system cuts a path that does not fit and then returns the full buffer size. A result
    // below the buffer size is therefore the proof that the whole path arrived, and 0 means the
    // call failed.
    const ::DWORD n = ::GetModuleFileNameA(module, buf.data(), static_cast<::DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    // The size goes from 260 to 520, 1040 and so on until the path fits.
    buf.resize(buf.size() * 2);
  }
}

// The folder of this library (vcl40), where the packages built with it usually sit.
std::string RuntimeDirectory() {
  ::HMODULE self = nullptr;
  // The address of this very function picks out the module that contains it. The reference count
  // stays unchanged, so the handle needs no matching release.
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<const char*>(&RuntimeDirectory), &self))
    return {};
  return DirectoryOf(FileNameOf(self));
}

::HMODULE Native(HMODULE module) { return reinterpret_cast<::HMODULE>(module); }

// For error texts, which should name something even when the path of the module cannot be read.
std::string ModuleLabel(HMODULE module) {
  const std::string path = GetModuleFileNameA(module);
  return path.empty() ? std::string("module") : path;
}

// A resource type or name as the loader takes it.
const char* ResourceId(const TResName& name) {
  // An Id of 0 means that the text counts. The pointer may lead into name, so name has to outlive
  // the call that uses the result.
  return name.Id != 0 ? MAKEINTRESOURCEA(name.Id) : name.Text.c_str();
}

}  // namespace

// A name with a path in it is taken as it stands, extension included; a plain "Forms" becomes
// "Forms.bpl".
std::string PackageFileName(const std::string& name) {
  if (IsModulePath(name)) return name;
  return name + ".bpl";
}

// The colon counts as a separator too, so "C:Forms.bpl" gives "Forms". The cut is at the first
// dot, not the last: "Forms.1.bpl" also gives "Forms".
std::string PackageNameOfFile(const std::string& path) {
  const auto slash = path.find_last_of("/\\:");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (const auto dot = base.find('.'); dot != std::string::npos) base.erase(dot);
  return base;
}

// The null module stands for the program's own file, so the program's folder comes before that of
// the library. Either entry is empty when its path could not be read.
std::vector<std::string> ModuleSearchFolders() {
  return {DirectoryOf(FileNameOf(nullptr)), RuntimeDirectory()};
}

bool IsModulePath(const std::string& name) {
  return name.find_first_of("/\\:") != std::string::npos;
}

std::string JoinModulePath(const std::string& folder, const std::string& name) {
  return folder + "\\" + name;
}

bool ModuleFileExists(const std::string& path) {
  const ::DWORD a = ::GetFileAttributesA(path.c_str());
  // A folder of that name does not count as a module file.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

HMODULE OpenModule(const std::string& file, bool found) {
  // A file found beside the program loads its own dependencies from its folder.
  const ::HMODULE h = found ? ::LoadLibraryExA(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                            : ::LoadLibraryA(file.c_str());
  if (h != nullptr) return reinterpret_cast<HMODULE>(h);
  SetLastErrorText(file + ": cannot be loaded: " + Win32::LastErrorText());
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
  // The label comes from the module's path, so the message tells which file lacks the symbol.
  if (sym == nullptr) SetLastErrorText(ModuleLabel(module) + ": no exported symbol " + name);
  return sym;
}

std::string GetModuleFileNameA(HMODULE module) { return FileNameOf(Native(module)); }

HRSRC FindResourceA(HMODULE module, const TResName& name, const TResName& type) {
  if (::HRSRC r = ::FindResourceA(Native(module), ResourceId(name), ResourceId(type)))
    return reinterpret_cast<HRSRC>(r);
  SetLastErrorText(ModuleLabel(module) + ": no resource " + ResNameToString(name) + " of type " +
                   ResNameToString(type) + ": " + Win32::LastErrorText());
  return nullptr;
}

// The result points into the loaded module itself. Nothing has to be freed, but the pointer must
// not be used after the module is unloaded.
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

// A null resource is caught here, with an error text, and gives a size of 0.
DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (resource == nullptr) {
    SetLastErrorText("SizeofResource: not a resource of " + ModuleLabel(module));
    return 0;
  }
  return ::SizeofResource(Native(module), reinterpret_cast<::HRSRC>(resource));
}

}  // namespace Vcl
