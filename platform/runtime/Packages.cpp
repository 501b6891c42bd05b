/*
 * Loads and unloads packages, modules that carry a description resource and export a table of
 * units. LoadPackage reads the description, loads the required packages by calling itself, checks
 * the table against the description and starts the units in order; UnloadPackage reverses this
 * once the last reference is gone. The loaded packages, the chain being loaded, the unit event
 * handler and the resource language share one state under a recursive lock. Unit code and the
 * handler run with that lock held, so they may call back in on the same thread, while other
 * threads wait.
 */
#include "vcl/Packages.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "internal/ByteCursor.h"
#include "internal/System.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

// A required package that is not there at all, told apart from one that is there but broken.
class EPackageNotFound : public EPackageError {
  using EPackageError::EPackageError;
};

// Lives on LoadPackage's stack until every unit has started, and only then moves into
// TRuntimeState::Packages.
struct TLoadedPackage {
  std::string Name;
  HMODULE Module = nullptr;
  HMODULE ResourceModule = nullptr;  // NAME.LANG, or null
  int RefCount = 0;
  // Points into the module's own memory, so it must not be used once Module is freed; null until
  // the table has been found.
  const TPackageUnitTable* Units = nullptr;
  // Each entry holds one reference taken by LoadPackage, which UnloadRequired gives back. The
  // runtime package is never listed.
  std::vector<HMODULE> Required;  // loaded for this one, in load order
};

struct TRuntimeState {
  // Recursive because LoadPackage and UnloadPackage call themselves for required packages, and
  // unit code may call either.
  std::recursive_mutex Lock;
  std::vector<TLoadedPackage> Packages;        // in the order they finished loading
  // Points to locals of the LoadPackage calls in progress; each call removes its entry before it
  // returns or throws.
  std::vector<const TLoadedPackage*> Loading;  // the chain being loaded, outermost first
  TUnitEventHandler OnUnit;
  std::string Language;
};

TRuntimeState& State() {
  static TRuntimeState state;
  return state;
}

// A bounded reader over a description resource.
class TInfoReader {
 public:
  // The callback holds this, so a reader must stay where it was made. The where string is kept by
  // reference and must outlive the reader.
  TInfoReader(std::span<const std::uint8_t> bytes, const std::string& where, const char* what)
      : where_(where),
        what_(what),
        in_(bytes, [this](std::size_t offset, const char* field, std::size_t, std::size_t) {
          Fail(std::string(field) + " at offset " + std::to_string(offset) + " does not fit in " +
               std::to_string(in_.Size()) + " bytes");
        }) {}

  [[noreturn]] void Fail(const std::string& problem) const {
    throw EPackageError(where_ + ": invalid " + what_ + ": " + problem);
  }
  std::uint8_t U8(const char* field) { return in_.U8(field); }
  std::uint16_t U16(const char* field) { return in_.U16(field); }
  std::string Bytes(std::size_t n, const char* field) { return std::string(in_.Text(n, field)); }
  // Reads a length byte and then that many characters, so a name has 1 to 255 of them. The error
  // position steps back by 1 to point at the length byte.
  std::string Name(const char* field) {
    const std::uint8_t n = U8(field);
    if (n == 0)
      Fail(std::string("empty ") + field + " at offset " + std::to_string(in_.Position() - 1));
    return Bytes(n, field);
  }
  void Header(const char* magic) {
    if (Bytes(4, "signature") != magic) Fail(std::string("signature is not ") + magic);
    if (const std::uint16_t v = U16("format version"); v != 1)
      Fail("format version " + std::to_string(v) + " is not 1");
  }
  // Leftover bytes mean that the counts and the data disagree, so they are refused rather than
  // ignored.
  void End() const {
    if (in_.Remaining() != 0)
      Fail(std::to_string(in_.Remaining()) + " bytes after the end at offset " +
           std::to_string(in_.Position()));
  }

 private:
  const std::string& where_;
  const char* what_;
  TByteCursor in_;
};

// The span points into the module and is valid only while the module stays loaded.
std::span<const std::uint8_t> ResourceBytes(HMODULE module, const char* name) {
  const HRSRC res = FindResourceA(module, name, RT_RCDATA);
  if (res == nullptr)
    throw EPackageError(GetModuleFileNameA(module) + ": not a package: no " + name + " resource (" +
                        GetLastErrorText() + ")");
  return {static_cast<const std::uint8_t*>(LockResource(module, res)), SizeofResource(module, res)};
}

// Runs before the unit's own code. What the handler throws counts as a failure of that unit, as
// both callers call it inside their try block.
void Notify(TRuntimeState& s, const std::string& package, const char* unit, TUnitEvent event) {
  if (s.OnUnit) s.OnUnit(package, unit, event);
}

// Shuts down units [0, count) in reverse; returns the first failure's text, or empty.
std::string FinalizeUnits(TRuntimeState& s, const TLoadedPackage& p, std::size_t count) {
  std::string failure;
  // The test comes before the decrement, so the unsigned index never wraps: a count of 3 visits 2,
  // 1, 0, and a count of 0 visits nothing.
  for (std::size_t i = count; i-- > 0;) {
    const TPackageUnit& u = p.Units->Units[i];
    // Caught unit by unit, so that one failing unit does not keep the earlier ones from shutting
    // down.
    try {
      Notify(s, p.Name, u.Name, TUnitEvent::Finalize);
      TRegisteringModule registering(p.Module);
      if (u.Finalize != nullptr) u.Finalize(p.Module);
    } catch (const std::exception& e) {
      if (failure.empty())
        failure = "Package " + p.Name + ": unit " + u.Name + " failed to shut down: " + e.what();
    }
  }
  return failure;
}

// Takes back and unloads a package whose units are shut down, then what it required.
void ReleaseModules(TLoadedPackage& p);

void UnloadRequired(const std::vector<HMODULE>& required) {
  for (auto it = required.rbegin(); it != required.rend(); ++it) {
    try {
      UnloadPackage(*it);
    } catch (const EPackageError&) {
      // A failing shutdown of a required package must not keep the others loaded.
    }
  }
}

// The order matters: registrations go while the module is still loaded, and the required packages
// go last because this module may use their code until it is freed.
void ReleaseModules(TLoadedPackage& p) {
  UnregisterModule(p.Module);
  if (p.ResourceModule != nullptr) FreeLibrary(p.ResourceModule);
  FreeLibrary(p.Module);
  UnloadRequired(p.Required);
}

// Returns null when no language is set or no such file exists. A file that exists but does not
// load is an error, which makes the whole package fail to load.
HMODULE LoadResourceModule(TRuntimeState& s, HMODULE module, const std::string& name) {
  if (s.Language.empty()) return nullptr;
  // Named after the package's file, not the versioned file a link of that name leads to.
  const std::filesystem::path file = GetModuleFileNameA(module);
  // With the module in /app and the language DE, this is /app/, the package's file name and .DE.
  const std::string path =
      (file.parent_path() / std::filesystem::path(PackageFileName(name)).filename()).string() +
      "." + s.Language;
  // With an error code exists() does not throw; a check that fails counts as no file.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return nullptr;
  const HMODULE res = LoadLibraryA(path.c_str());
  if (res == nullptr)
    throw EPackageError("Package " + name + ": resource module " + path +
                        " cannot be loaded: " + GetLastErrorText());
  return res;
}

}  // namespace

// The layout is signature 4, version 2, flags 2, kind 1 and reserved 1 bytes, then two counted
// lists. A package without requirements or units thus takes 10 + 2 + 2 = 14 bytes.
TPackageInfo ParsePackageInfo(std::span<const std::uint8_t> bytes, const std::string& where) {
  TInfoReader r(bytes, where, "PACKAGEINFO");
  r.Header("TSPK");
  TPackageInfo info;
  info.Flags = r.U16("package flags");
  const std::uint8_t kind = r.U8("module kind");
  // Checked before the cast, so that info.Kind holds only known values.
  if (kind > 2) r.Fail("module kind " + std::to_string(kind) + " is not 0, 1 or 2");
  info.Kind = static_cast<TModuleKind>(kind);
  // Its value is ignored, but it must be read to keep the following fields in place.
  r.U8("reserved byte");
  for (std::uint16_t n = r.U16("number of required packages"); n > 0; --n)
    info.Requires.push_back(r.Name("required package name"));
  for (std::uint16_t n = r.U16("number of units"); n > 0; --n) {
    TPackageUnitInfo unit;
    unit.Flags = r.U8("unit flags");
    unit.Name = r.Name("unit name");
    info.Contains.push_back(std::move(unit));
  }
  r.End();
  return info;
}

TPackageOptions ParsePackageOptions(std::span<const std::uint8_t> bytes, const std::string& where) {
  TInfoReader r(bytes, where, "PACKAGEOPTIONS");
  r.Header("TSPO");
  TPackageOptions options;
  for (std::uint16_t n = r.U16("number of options"); n > 0; --n) {
    std::string key = r.Name("option name");
    // Read in a statement of its own, before the value. Unlike a name, a value has a two-byte
    // length and may be empty.
    const std::uint16_t length = r.U16("option value length");
    options.emplace_back(std::move(key), r.Bytes(length, "option value"));
  }
  r.End();
  return options;
}

TPackageInfo GetPackageInfo(HMODULE module) {
  return ParsePackageInfo(ResourceBytes(module, "PACKAGEINFO"), GetModuleFileNameA(module));
}

TPackageOptions GetPackageOptions(HMODULE module) {
  return ParsePackageOptions(ResourceBytes(module, "PACKAGEOPTIONS"), GetModuleFileNameA(module));
}

// Gives, for example, "Foo: run time only; requires nothing; contains Bar (main unit, weak)". If
// both the design-only and run-only flags are set, design-only wins.
std::string GetPackageDescription(const std::string& name, const TPackageInfo& info) {
  std::string text = name + ": ";
  if (info.Kind != TModuleKind::Package)
    text += info.Kind == TModuleKind::Program ? "program" : "library";
  else if (info.Flags & pfDesignOnly)
    text += "design time only";
  else if (info.Flags & pfRunOnly)
    text += "run time only";
  else
    text += "design and run time";
  if (info.Flags & pfNeverBuild) text += ", never build";
  text += "; requires ";
  for (std::size_t i = 0; i < info.Requires.size(); ++i) text += (i ? ", " : "") + info.Requires[i];
  if (info.Requires.empty()) text += "nothing";
  text += "; contains ";
  for (std::size_t i = 0; i < info.Contains.size(); ++i) {
    const TPackageUnitInfo& u = info.Contains[i];
    text += (i ? ", " : "") + u.Name;
    std::vector<std::string> flags;
    if (u.Flags & ufMainUnit) flags.emplace_back("main unit");
    if (u.Flags & ufPackageUnit) flags.emplace_back("package unit");
    if (u.Flags & ufWeakUnit) flags.emplace_back("weak");
    for (std::size_t f = 0; f < flags.size(); ++f) text += (f ? ", " : " (") + flags[f];
    if (!flags.empty()) text += ")";
  }
  return text;
}

// Each successful call must be matched by one UnloadPackage with the returned handle. On failure
// nothing stays loaded on this call's behalf.
HMODULE LoadPackage(const std::string& name) {
  TRuntimeState& s = State();
  std::lock_guard lock(s.Lock);
  const std::string pkg = PackageNameOfFile(name);
  if (SameText(pkg, kRuntimePackageName))
    throw EPackageError("Package " + pkg + " is the runtime itself and is always loaded");
  // Packages are matched by name, not path. One already loaded only gains a reference; its units
  // are not started again.
  for (TLoadedPackage& p : s.Packages)
    if (SameText(p.Name, pkg)) {
      ++p.RefCount;
      return p.Module;
    }
  // A package enters Packages only when finished, so a cycle shows up here. If A requires B and B
  // requires A, the chain reads "A -> B -> A". Without this test the recursion would not end.
  if (std::any_of(s.Loading.begin(), s.Loading.end(),
                  [&](const TLoadedPackage* l) { return SameText(l->Name, pkg); })) {
    std::string chain;
    for (const TLoadedPackage* l : s.Loading) chain += l->Name + " -> ";
    throw EPackageError("Package " + pkg + " requires itself: " + chain + pkg);
  }
  const HMODULE module = LoadLibraryA(PackageFileName(name).c_str());
  if (module == nullptr)
    throw EPackageNotFound("Can't load package " + pkg + ": " + GetLastErrorText());

  TLoadedPackage p;
  p.Name = pkg;
  p.Module = module;
  s.Loading.push_back(&p);
  // Counts the units that started completely. If the third one fails it is 2, and only units 1 and
  // 0 are shut down.
  std::size_t started = 0;
  try {
    const TPackageInfo info = GetPackageInfo(module);
    if (info.Kind != TModuleKind::Package)
      throw EPackageError(GetModuleFileNameA(module) + ": not a package module");
    for (const std::string& req : info.Requires) {
      if (SameText(req, kRuntimePackageName)) continue;
      // The derived exception must be caught first. Rethrowing as EPackageError keeps the levels
      // apart: if A requires B and B lacks C, B reports that C could not be found, and A that B
      // could not be loaded.
      try {
        p.Required.push_back(LoadPackage(req));
      } catch (const EPackageNotFound& e) {
        throw EPackageError("Package " + pkg + " requires package " + req +
                            ", which could not be found: " + e.Message());
      } catch (const EPackageError& e) {
        throw EPackageError("Package " + pkg + " requires package " + req +
                            ", which could not be loaded: " + e.Message());
      }
    }
    p.Units = static_cast<const TPackageUnitTable*>(GetProcAddress(module, kPackageUnitsSymbol));
    if (p.Units == nullptr || (p.Units->Count != 0 && p.Units->Units == nullptr))
      throw EPackageError(GetModuleFileNameA(module) + ": not a package: it exports no " +
                          kPackageUnitsSymbol);
    // The unit table must list exactly the units the description says the package contains.
    bool same = p.Units->Count == info.Contains.size();
    // The order may differ between table and description; units start in table order.
    for (std::size_t i = 0; same && i < p.Units->Count; ++i)
      same = p.Units->Units[i].Name != nullptr &&
             std::any_of(info.Contains.begin(), info.Contains.end(),
                         [&](const auto& u) { return SameText(u.Name, p.Units->Units[i].Name); });
    if (!same)
      throw EPackageError("Package " + pkg + ": its unit table does not list the " +
                          std::to_string(info.Contains.size()) + " units of its PACKAGEINFO");
    // Loaded before any unit starts, so that startup code can already reach it through
    // FindResourceHInstance.
    p.ResourceModule = LoadResourceModule(s, module, pkg);
    for (; started < p.Units->Count; ++started) {
      const TPackageUnit& u = p.Units->Units[started];
      try {
        Notify(s, pkg, u.Name, TUnitEvent::Initialize);
        TRegisteringModule registering(module);
        if (u.Initialize != nullptr) u.Initialize(module);
      } catch (const std::exception& e) {
        throw EPackageError("Package " + pkg + ": unit " + u.Name +
                            " failed to start: " + e.what());
      }
    }
  } catch (...) {
    s.Loading.pop_back();
    // Units is null if loading failed before the table was found. With started at 0 no table entry
    // is touched, so a refused table does no harm. The returned text is dropped in favour of the
    // original error.
    if (p.Units != nullptr) FinalizeUnits(s, p, started);
    ReleaseModules(p);
    throw;
  }
  s.Loading.pop_back();
  p.RefCount = 1;
  // Required packages were added during the recursion, so they stand before the package that needs
  // them.
  s.Packages.push_back(std::move(p));
  return module;
}

void UnloadPackage(HMODULE module) {
  TRuntimeState& s = State();
  std::lock_guard lock(s.Lock);
  auto it = std::find_if(s.Packages.begin(), s.Packages.end(),
                         [&](const TLoadedPackage& p) { return p.Module == module; });
  // NOTE: the handle may be stale: it must not be given to the loader to name it.
  if (it == s.Packages.end() || module == nullptr)
    throw EPackageError("UnloadPackage: module " +
                        std::to_string(reinterpret_cast<std::uintptr_t>(module)) +
                        " is not a loaded package");
  if (--it->RefCount > 0) return;
  // Taken out of the list before any unit code runs: a unit, the handler or the release of
  // required packages may change the list and invalidate the iterator.
  TLoadedPackage p = std::move(*it);
  s.Packages.erase(it);
  const std::string failure = FinalizeUnits(s, p, p.Units->Count);
  ReleaseModules(p);
  // Thrown last, when the package is already gone; the caller must not unload it again.
  if (!failure.empty()) throw EPackageError(failure);
}

std::vector<std::string> GetLoadedPackages() {
  TRuntimeState& s = State();
  std::lock_guard lock(s.Lock);
  std::vector<std::string> names;
  for (const TLoadedPackage& p : s.Packages) names.push_back(p.Name);
  return names;
}

// Falls back to the module itself when it is no package or has no resource module, so the result
// can be searched directly.
HMODULE FindResourceHInstance(HMODULE module) {
  TRuntimeState& s = State();
  std::lock_guard lock(s.Lock);
  for (const TLoadedPackage& p : s.Packages)
    if (p.Module == module && p.ResourceModule != nullptr) return p.ResourceModule;
  // A package whose units are starting already has its resource module.
  for (const TLoadedPackage* p : s.Loading)
    if (p->Module == module && p->ResourceModule != nullptr) return p->ResourceModule;
  return module;
}

// Affects only packages loaded afterwards. The extension comes without its dot, and an empty one
// turns resource modules off.
void SetResourceLanguage(const std::string& extension) {
  TRuntimeState& s = State();
  std::lock_guard lock(s.Lock);
  s.Language = extension;
}

TUnitEventHandler SetUnitEventHandler(TUnitEventHandler handler) {
  TRuntimeState& s = State();
  std::lock_guard lock(s.Lock);
  // After the swap the parameter holds the previous handler, which is returned so that the caller
  // can restore it.
  std::swap(s.OnUnit, handler);
  return handler;
}

}  // namespace Vcl
