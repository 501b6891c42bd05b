#pragma once
// The designer's component palette: pages of component classes, each with its glyph from the
// module that registered it (see Registry.h for which module registers).

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/Registry.h"
#include "vcl/TypInfo.h"
#include "vcl/Windows.h"

namespace Vcl {

// One component on the palette: its class, the module that registered it and its glyph.
struct TPaletteEntry {
  // The component class and the module that registered it.
  const TClassInfo* Class = nullptr;
  HMODULE Module = nullptr;
  std::string GlyphName;  // the resource name, the class name in capitals
  // The glyph as read from the module; null when the module carries no such bitmap (the designer
  // then shows its default glyph).
  std::shared_ptr<const TBitmap> Glyph;
};

// One palette page and its entries, in the order of registration.
struct TPalettePage {
  // The page's name and its entries in registration order.
  std::string Name;
  std::vector<TPaletteEntry> Entries;
};

// Puts the classes on the palette page (created when new) and registers them by name; each
// entry's glyph is the bitmap resource named after the class in capitals, from the module that
// registers it. Raises EClassNotFound when a class of the same name from elsewhere is registered,
// and whatever reading a glyph raises; on a raise nothing is registered. A class already on the
// page is not added twice. Thread-safe.
void RegisterComponents(const std::string& page, std::span<const TClassInfo* const> classes);

// Returns a snapshot of the palette: pages in the order they were created.
// NOTE: an entry's Class lives in the registering module: drop the snapshot before unloading it.
std::vector<TPalettePage> GetPalettePages();

// Reads a bitmap resource (RT_BITMAP: a BMP file without its 14-byte file header) of a module;
// returns null when the module has no bitmap of that name; raises EInvalidGraphic on bad data.
std::unique_ptr<TBitmap> LoadBitmapResource(HMODULE module, const std::string& name);

}  // namespace Vcl
