#pragma once
// The package runtime: loading a package module and the packages it requires, starting and
// shutting down its units, and reading the description the package carries.
//
// A package module carries two data resources in formats of this runtime (all numbers
// little-endian; a name is one length byte, 1..255, then that many ASCII bytes):
//
//   PACKAGEINFO     "TSPK", u16 format version (1), u16 package flags (pfNeverBuild,
//                   pfDesignOnly, pfRunOnly), u8 module kind (0 = package), u8 reserved (0),
//                   u16 number of required packages, their names, u16 number of contained
//                   units, for each one u8 unit flags (ufMainUnit, ufPackageUnit, ufWeakUnit)
//                   and its name; nothing after the last unit.
//   PACKAGEOPTIONS  "TSPO", u16 format version (1), u16 number of options, for each one its key
//                   (a name) and its value (u16 length, then that many bytes).
//
// It also exports kPackageUnitsSymbol, a TPackageUnitTable listing the same units as PACKAGEINFO
// in the order they start: the platform's SysInit first, the component units last.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vcl/Windows.h"

namespace Vcl {

// Package flags in PACKAGEINFO.
constexpr std::uint16_t pfNeverBuild = 0x0001;  // never rebuilt implicitly
constexpr std::uint16_t pfDesignOnly = 0x0002;
constexpr std::uint16_t pfRunOnly = 0x0004;

// Unit flags in PACKAGEINFO.
constexpr std::uint8_t ufMainUnit = 0x01;
constexpr std::uint8_t ufPackageUnit = 0x02;
constexpr std::uint8_t ufWeakUnit = 0x04;

// What kind of module a PACKAGEINFO describes.
enum class TModuleKind : std::uint8_t { Package = 0, Program = 1, Library = 2 };

// One unit a package contains: its name and its uf... flags.
struct TPackageUnitInfo {
  // The unit's name and its flags (ufMainUnit, ...).
  std::string Name;
  std::uint8_t Flags = 0;
  friend bool operator==(const TPackageUnitInfo&, const TPackageUnitInfo&) = default;
};

// What PACKAGEINFO says: the package's kind, flags, requirements and units, in recorded order.
struct TPackageInfo {
  // The package's flags and kind, the packages it requires and the units it contains.
  std::uint16_t Flags = 0;
  TModuleKind Kind = TModuleKind::Package;
  std::vector<std::string> Requires;
  std::vector<TPackageUnitInfo> Contains;
};

// Build options from PACKAGEOPTIONS, as key and value, in recorded order.
using TPackageOptions = std::vector<std::pair<std::string, std::string>>;

// One unit of a package module: its name and its start-up and shutdown code (either may be
// null when the unit has none); both get the module's handle.
struct TPackageUnit {
  // The unit's name, and its start-up and shutdown code.
  const char* Name;
  void (*Initialize)(HMODULE module);
  void (*Finalize)(HMODULE module);
};

// The units of a module in start-up order.
struct TPackageUnitTable {
  // The number of units, and the first of them.
  std::size_t Count;
  const TPackageUnit* Units;
};

// The exported symbol (a TPackageUnitTable) through which the runtime finds a module's units.
inline constexpr const char* kPackageUnitsSymbol = "VclPackageUnits";

// The name of the runtime package; requiring it needs no loading, it is this library.
inline constexpr const char* kRuntimePackageName = "vcl40";

// Loads the package (NAME is found as libNAME.so beside the executable, beside this runtime, then
// on the library path; a name with a '/' is a path), after the packages it requires, and starts
// its units in their recorded order; loading a package that is loaded only counts it again.
// Raises EPackageError naming the package when it or a required package cannot be found, is not
// a package, or a unit fails to start; then nothing it loaded stays loaded.
HMODULE LoadPackage(const std::string& name);

// Shuts the package's units down in reverse order, takes back what it registered, unloads it and
// then the packages it required (each only when no longer counted). Raises EPackageError for a
// module that is not a loaded package, or after unloading when a unit's shutdown raised.
void UnloadPackage(HMODULE module);

// Returns the names of the loaded packages, in the order they finished loading.
std::vector<std::string> GetLoadedPackages();

// Reads a module's PACKAGEINFO; raises EPackageError when it has none or it is malformed.
TPackageInfo GetPackageInfo(HMODULE module);
// Reads a module's PACKAGEOPTIONS; raises EPackageError when it has none or it is malformed.
TPackageOptions GetPackageOptions(HMODULE module);
// Parse the formats above; where names the module in messages. Raise EPackageError naming the
// field that does not fit.
TPackageInfo ParsePackageInfo(std::span<const std::uint8_t> bytes, const std::string& where);
TPackageOptions ParsePackageOptions(std::span<const std::uint8_t> bytes, const std::string& where);
// Returns a one-line account of the description, e.g. "Tintsep: design and run time, never
// build; requires vcl40; contains Tintsep (main unit, package unit), Dvcmyk, SysInit".
std::string GetPackageDescription(const std::string& name, const TPackageInfo& info);

// Returns the module that holds the resources of a loaded package for the chosen language: the
// resource module NAME.LANG beside it when one was found at load time, else the package itself
// (and module itself for any module that is not a loaded package).
HMODULE FindResourceHInstance(HMODULE module);
// Chooses the language extension of resource modules looked for when packages load (e.g. "DEU");
// empty, the default, looks for none. Thread-safe.
void SetResourceLanguage(const std::string& extension);

// Which of a unit's two moments an observer hears about.
enum class TUnitEvent { Initialize, Finalize };
// Observes unit start-up and shutdown: package name, unit name, which of the two. Called before
// the unit's code runs.
using TUnitEventHandler =
    std::function<void(const std::string& package, const std::string& unit, TUnitEvent event)>;
// Installs the observer and returns the previous one; an empty one uninstalls. Thread-safe.
TUnitEventHandler SetUnitEventHandler(TUnitEventHandler handler);

}  // namespace Vcl
