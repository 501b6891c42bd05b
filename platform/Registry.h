#pragma once
// The class registry and the designer's component palette.
//
// Which module registers: RegisterComponents and RegisterClass attribute what they register to
// the calling thread's registering module, set with TRegisteringModule around the call (the
// package runtime does so while it starts a package's units, the designer while it calls the
// package's Register). Glyphs come from that module's resources, and UnregisterModule takes back
// everything it registered when it is unloaded. With no registering module set, the main program
// registers.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Graphics.h"
#include "TypInfo.h"
#include "Windows.h"

namespace Vcl {

// One component on the palette: its class, the module that registered it and its glyph.
struct TPaletteEntry {
  const TClassInfo* Class = nullptr;
  HMODULE Module = nullptr;
  std::string GlyphName;  // the resource name, the class name in capitals
  // The glyph as read from the module; null when the module carries no such bitmap (the designer
  // then shows its default glyph).
  std::shared_ptr<const TBitmap> Glyph;
};

// One palette page and its entries, in the order of registration.
struct TPalettePage {
  std::string Name;
  std::vector<TPaletteEntry> Entries;
};

// Sets the calling thread's registering module for the lifetime of the object, then restores the
// one before.
class TRegisteringModule {
 public:
  explicit TRegisteringModule(HMODULE module);
  ~TRegisteringModule();
  TRegisteringModule(const TRegisteringModule&) = delete;
  TRegisteringModule& operator=(const TRegisteringModule&) = delete;

 private:
  HMODULE previous_;
};

// Returns the calling thread's registering module (null: the main program).
HMODULE GetRegisteringModule();

// Puts the classes on the palette page (created when new) and registers them by name; each
// entry's glyph is the bitmap resource named after the class in capitals, from the module that
// registers it. Raises EClassNotFound when a class of the same name from elsewhere is registered,
// and whatever reading a glyph raises; on a raise nothing is registered. A class already on the
// page is not added twice. Thread-safe.
void RegisterComponents(const std::string& page, std::span<const TClassInfo* const> classes);

// Registers a class by name for FindClass; registering the same class again does nothing. Raises
// EClassNotFound when another class of that name is registered. Thread-safe.
void RegisterClass(const TClassInfo& cls);

// Returns the registered class of that name (compared without ASCII case), or null.
const TClassInfo* GetClass(std::string_view name);
// Returns the registered class of that name; raises EClassNotFound "Class NAME not found".
const TClassInfo& FindClass(std::string_view name);

// Returns the module that registered the class: null for the main program, or when the class is
// not registered.
HMODULE FindClassHInstance(const TClassInfo& cls);

// Creates an instance of the registered component class of that name, owned by owner (may be
// null); raises EClassNotFound when no such class is registered or it is not a component.
TComponent* CreateComponentByName(std::string_view name, TComponent* owner);

// Returns a snapshot of the palette: pages in the order they were created.
// NOTE: an entry's Class lives in the registering module: drop the snapshot before unloading it.
std::vector<TPalettePage> GetPalettePages();

// Takes back every class and palette entry that module registered, and removes pages left empty;
// the package runtime calls it before unloading a module. Thread-safe.
void UnregisterModule(HMODULE module);

// Reads a bitmap resource (RT_BITMAP: a BMP file without its 14-byte file header) of a module;
// returns null when the module has no bitmap of that name; raises EInvalidGraphic on bad data.
std::unique_ptr<TBitmap> LoadBitmapResource(HMODULE module, const std::string& name);

}  // namespace Vcl
