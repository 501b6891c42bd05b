// Modules and their resources over the dynamic loader, and the names of package modules. A module's
// resources are the .res bytes it exports under kModuleResourcesSymbol; a resource handle is the
// address of its header there.

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/System.h"
#include "vcl/Resources.h"
#include "vcl/SysUtils.h"
#include "vcl/Windows.h"

namespace Vcl {

namespace {

// dlerror hands out its text once and then forgets it, so this has to run straight after the
// failing call; fallback serves when nothing is pending.
std::string DlError(const std::string& fallback) {
  const char* e = dlerror();
  return e != nullptr ? std::string(e) : fallback;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length it returned bounds the string.
  return std::string(buf, static_cast<std::size_t>(n));
}

// "/opt/app/x" gives "/opt/app". "/x" gives an empty string, which JoinModulePath turns back into
// a path under the root; a path without a slash gives an empty string too.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folder of this library (vcl40), where the packages built with it usually sit.
std::string RuntimeDirectory() {
  Dl_info info{};
  // The address of a function defined in this library leads the loader to the file that holds it.
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) == 0 || info.dli_fname == nullptr)
    return {};
  char buf[PATH_MAX];
  if (realpath(info.dli_fname, buf) == nullptr) return {};
  return DirectoryOf(buf);
}

// The loader's record of a module; the main program's for null.
link_map* LinkMapOf(HMODULE module) {
  // Opening null yields the main program and takes a reference, which is dropped again below. The
  // record stays usable afterwards because the main program is never unloaded.
  void* handle = module != nullptr ? static_cast<void*>(module) : dlopen(nullptr, RTLD_NOW);
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
  if (module == nullptr && handle != nullptr) dlclose(handle);
  return map;
}

// Looks a symbol up in the module itself: the loader would also search the modules it depends
// on, which Win32 never does.
void* OwnSymbol(HMODULE module, const char* name) {
  link_map* own = LinkMapOf(module);
  if (own == nullptr) return nullptr;
  void* handle = module != nullptr ? static_cast<void*>(module) : dlopen(nullptr, RTLD_NOW);
  dlerror();
  void* sym = dlsym(handle, name);
  if (module == nullptr) dlclose(handle);
  if (sym == nullptr) return nullptr;
  Dl_info info{};
  link_map* where = nullptr;
  // dlsym may answer from a dependency, so the record of the module that holds the address is
  // compared with the module's own. For malloc asked of vcl40 the two differ and the result is
  // null.
  if (dladdr1(sym, &info, reinterpret_cast<void**>(&where), RTLD_DL_LINKMAP) == 0 || where != own)
    return nullptr;
  return sym;
}

// Both symbols must be the module's own; if either is missing the span is empty, which callers
// take as no resources. The span views the module's memory, so it must not outlive the module.
std::span<const std::uint8_t> ModuleResources(HMODULE module) {
  const auto* data = static_cast<const std::uint8_t*>(OwnSymbol(module, kModuleResourcesSymbol));
  const auto* size = static_cast<const std::size_t*>(OwnSymbol(module, kModuleResourcesSizeSymbol));
  if (data == nullptr || size == nullptr) return {};
  return {data, *size};
}

std::string ModuleLabel(HMODULE module) {
  const std::string path = GetModuleFileNameA(module);
  return path.empty() ? std::string("module") : path;
}

}  // namespace

// "Abc" becomes "libAbc.so"; a name with a slash is already a path and stays as it is.
std::string PackageFileName(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return "lib" + name + ".so";
}

// Undoes PackageFileName and also drops folders and version suffixes: "/opt/libAbc.so.2" becomes
// "libAbc.so.2", then "Abc.so.2", then "Abc".
std::string PackageNameOfFile(const std::string& path) {
  std::string base = std::filesystem::path(path).filename().string();
  if (base.rfind("lib", 0) == 0) base.erase(0, 3);
  if (const auto dot = base.find(".so"); dot != std::string::npos) base.erase(dot);
  return base;
}

// The executable's folder comes before the library's. An entry is empty when its path could not be
// found.
std::vector<std::string> ModuleSearchFolders() {
  return {DirectoryOf(ExecutablePath()), RuntimeDirectory()};
}

bool IsModulePath(const std::string& name) { return name.find('/') != std::string::npos; }

std::string JoinModulePath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

// Tests existence only; whether the file can be loaded shows in OpenModule.
bool ModuleFileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

HMODULE OpenModule(const std::string& file, bool /*found*/) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
  // keeps the module's symbols from serving modules loaded later.
  if (void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return static_cast<HMODULE>(h);
  SetLastErrorText(DlError(file + ": cannot be loaded"));
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastErrorText("FreeLibrary: no module given");
    return 0;
  }
  // dlclose returns 0 on success, the reverse of the BOOL returned here. It gives up one
  // reference, so a module opened twice stays loaded after one call.
  if (dlclose(module) != 0) {
    SetLastErrorText(DlError("FreeLibrary failed"));
    return 0;
  }
  return 1;
}

void* GetProcAddress(HMODULE module, const char* name) {
  // Null is refused here, although OwnSymbol would take it as the main program.
  if (module == nullptr || name == nullptr) {
    SetLastErrorText("GetProcAddress: no module or name given");
    return nullptr;
  }
  void* sym = OwnSymbol(module, name);
  if (sym == nullptr) SetLastErrorText(ModuleLabel(module) + ": no exported symbol " + name);
  return sym;
}

std::string GetModuleFileNameA(HMODULE module) {
  link_map* map = LinkMapOf(module);
  std::string path = map != nullptr && map->l_name != nullptr ? map->l_name : "";
  // The loader records an empty name for the main program, so its path comes from the /proc link
  // instead.
  if (path.empty()) return ExecutablePath();
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

HRSRC FindResourceA(HMODULE module, const TResName& name, const TResName& type) {
  const std::span<const std::uint8_t> bytes = ModuleResources(module);
  if (bytes.empty()) {
    SetLastErrorText(ModuleLabel(module) + ": the module carries no resources");
    return nullptr;
  }
  try {
    const std::vector<TResEntry> entries = ParseResFile(bytes, ModuleLabel(module));
    // The entries die with this call, so the handle points at the header inside the module's own
    // bytes. EntryOf later turns that address back into an offset.
    if (const TResEntry* e = FindResEntry(entries, name, type))
      return reinterpret_cast<HRSRC>(const_cast<std::uint8_t*>(bytes.data() + e->HeaderOffset));
    SetLastErrorText(ModuleLabel(module) + ": no resource " + ResNameToString(name) + " of type " +
                     ResNameToString(type));
  } catch (const EInvalidResource& e) {
    SetLastErrorText(e.Message());
  }
  return nullptr;
}

namespace {

// Finds the entry a handle from FindResourceA stands for; null for a handle from elsewhere.
const TResEntry* EntryOf(HMODULE module, HRSRC resource, std::vector<TResEntry>& entries) {
  const std::span<const std::uint8_t> bytes = ModuleResources(module);
  const auto* at = reinterpret_cast<const std::uint8_t*>(resource);
  // The range check comes first, since the subtraction below only means something for an address
  // inside these bytes.
  if (resource == nullptr || bytes.empty() || at < bytes.data() ||
      at >= bytes.data() + bytes.size())
    return nullptr;
  try {
    entries = ParseResFile(bytes, ModuleLabel(module));
  } catch (const EInvalidResource& e) {
    SetLastErrorText(e.Message());
    return nullptr;
  }
  const auto offset = static_cast<std::size_t>(at - bytes.data());
  for (const TResEntry& e : entries)
    if (e.HeaderOffset == offset) return &e;
  return nullptr;
}

}  // namespace

const void* LockResource(HMODULE module, HRSRC resource) {
  std::vector<TResEntry> entries;
  const TResEntry* e = EntryOf(module, resource, entries);
  if (e == nullptr) {
    SetLastErrorText("LockResource: not a resource of " + ModuleLabel(module));
    return nullptr;
  }
  return e->Data.data();
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  std::vector<TResEntry> entries;
  const TResEntry* e = EntryOf(module, resource, entries);
  // An empty resource also has size 0, so only the error text tells a failure apart.
  if (e == nullptr) {
    SetLastErrorText("SizeofResource: not a resource of " + ModuleLabel(module));
    return 0;
  }
  return static_cast<DWORD>(e->Data.size());
}

}  // namespace Vcl
