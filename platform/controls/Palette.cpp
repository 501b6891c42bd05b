/*
 * Keeps the component palette: named pages in the order of their first registration, each with its
 * classes and glyphs. RegisterComponents checks the classes and loads the glyphs first, then
 * updates the class registry and the page under one lock. GetPalettePages returns a copy taken
 * under that lock, so callers can walk it freely. Entries leave again when their module is
 * unloaded.
 */
#include "vcl/Palette.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "vcl/Packages.h"
#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

struct TPaletteState {
  std::mutex Lock;
  std::vector<TPalettePage> Pages;
};

// Takes back the entries of a module being unloaded, and the pages left empty.
void Unregister(HMODULE module) noexcept;

// The first call also hooks the unload callback, so there is no palette without its cleanup. The
// state is never deleted and therefore outlasts static destruction, when modules may still be
// unloaded.
TPaletteState& State() {
  static TPaletteState* state = [] {
    AddModuleUnregisterProc(&Unregister);
    return new TPaletteState;
  }();
  return *state;
}

void Unregister(HMODULE module) noexcept {
  TPaletteState& s = State();
  std::lock_guard lock(s.Lock);
  for (TPalettePage& p : s.Pages)
    std::erase_if(p.Entries, [&](const TPaletteEntry& e) { return e.Module == module; });
  std::erase_if(s.Pages, [](const TPalettePage& p) { return p.Entries.empty(); });
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

}  // namespace

// Returns null when the module has no bitmap of that name, which means no glyph of its own rather
// than an error.
std::unique_ptr<TBitmap> LoadBitmapResource(HMODULE module, const std::string& name) {
  const HMODULE from = FindResourceHInstance(module);
  if (FindResourceA(from, name, RT_BITMAP) == nullptr) return nullptr;
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->LoadFromResourceName(from, name);
  return bitmap;
}

void RegisterComponents(const std::string& page, std::span<const TClassInfo* const> classes) {
  const HMODULE module = GetRegisteringModule();
  TPaletteState& s = State();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (classes[i] == nullptr)
      throw EClassNotFound("RegisterComponents: class " + std::to_string(i) + " for page " + page +
                           " is null");
    // The same class listed twice passes here and is dropped at the page below. Two different
    // classes whose names differ only in case are refused.
    for (std::size_t j = 0; j < i; ++j)
      if (classes[j] != classes[i] && SameText(classes[j]->Name, classes[i]->Name))
        throw EClassNotFound("RegisterComponents: two classes named " +
                             std::string(classes[i]->Name) + " for page " + page);
  }
  CheckClassNamesFree(classes);
  // Glyphs are read without the lock: reading a module's resources may take a while.
  std::vector<TPaletteEntry> added;
  for (const TClassInfo* cls : classes) {
    TPaletteEntry entry{cls, module, UpperCase(cls->Name), nullptr};
    entry.Glyph = LoadBitmapResource(module, entry.GlyphName);
    added.push_back(std::move(entry));
  }
  std::lock_guard lock(s.Lock);
  // All or none, under the palette's lock, so that a page never shows a class the registry lost.
  RegisterClasses(classes);
  auto it = std::find_if(s.Pages.begin(), s.Pages.end(),
                         [&](const TPalettePage& p) { return p.Name == page; });
  if (it == s.Pages.end()) it = s.Pages.insert(s.Pages.end(), TPalettePage{page, {}});
  for (TPaletteEntry& entry : added) {
    // Only this page is searched, so a class may stand on several pages.
    const bool onPage = std::any_of(it->Entries.begin(), it->Entries.end(),
                                    [&](const TPaletteEntry& e) { return e.Class == entry.Class; });
    if (!onPage) it->Entries.push_back(std::move(entry));
  }
  // An empty class list would otherwise leave a new page without entries.
  if (it->Entries.empty()) s.Pages.erase(it);
}

std::vector<TPalettePage> GetPalettePages() {
  TPaletteState& s = State();
  std::lock_guard lock(s.Lock);
  return s.Pages;
}

}  // namespace Vcl
