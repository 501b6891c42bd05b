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

std::uint32_t ReadDword(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::unique_ptr<TBitmap> LoadBitmapResource(HMODULE module, const std::string& name) {
  const HMODULE from = FindResourceHInstance(module);
  const HRSRC res = FindResourceA(from, name, RT_BITMAP);
  if (res == nullptr) return nullptr;
  const auto* data = static_cast<const std::uint8_t*>(LockResource(from, res));
  const DWORD size = SizeofResource(from, res);
  const std::string where = GetModuleFileNameA(from) + ": bitmap resource " + name;
  if (data == nullptr || size < 16)
    throw EInvalidGraphic(where + ": the bitmap header does not fit in " + std::to_string(size) +
                          " bytes");
  // The file header a BMP file would start with gives the offset of the pixels: past the info
  // header, the bit-field masks and the colour table.
  const std::uint32_t headerSize = ReadDword(data);
  if (headerSize < 12 || headerSize > size)
    throw EInvalidGraphic(where + ": header size " + std::to_string(headerSize) +
                          " does not fit in " + std::to_string(size) + " bytes");
  std::uint64_t tableBytes = 0;
  if (headerSize == 12) {
    const unsigned bits = data[10] | data[11] << 8;
    if (bits <= 8) tableBytes = 3ull << bits;
  } else {
    if (headerSize < 20)
      throw EInvalidGraphic(where + ": header size " + std::to_string(headerSize) +
                            " is too small");
    const unsigned bits = data[14] | data[15] << 8;
    const std::uint32_t compression = ReadDword(data + 16);
    const std::uint32_t used = headerSize >= 36 ? ReadDword(data + 32) : 0;
    if (used != 0)
      tableBytes = std::uint64_t{used} * 4;
    else if (bits <= 8)
      tableBytes = 4ull << bits;
    if (headerSize == 40 && compression == 3) tableBytes += 12;  // BI_BITFIELDS
    if (headerSize == 40 && compression == 6) tableBytes += 16;  // BI_ALPHABITFIELDS
  }
  const std::uint64_t offBits = 14 + std::uint64_t{headerSize} + tableBytes;
  if (offBits > 14 + std::uint64_t{size})
    throw EInvalidGraphic(where + ": colour table of " + std::to_string(tableBytes) +
                          " bytes does not fit in " + std::to_string(size) + " bytes");
  std::vector<std::uint8_t> file(14 + std::size_t{size});
  const std::uint64_t fileSize = file.size();
  file[0] = 'B';
  file[1] = 'M';
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = static_cast<std::uint8_t>(fileSize >> 8 * i);
    file[10 + i] = static_cast<std::uint8_t>(offBits >> 8 * i);
  }
  std::memcpy(file.data() + 14, data, size);
  TMemoryStream stream(std::move(file));
  auto bitmap = std::make_unique<TBitmap>();
  try {
    bitmap->LoadFromStream(stream);
  } catch (const EInvalidGraphic& e) {
    throw EInvalidGraphic(where + ": " + e.Message());
  }
  return bitmap;
}

void RegisterComponents(const std::string& page, std::span<const TClassInfo* const> classes) {
  const HMODULE module = GetRegisteringModule();
  TPaletteState& s = State();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (classes[i] == nullptr)
      throw EClassNotFound("RegisterComponents: class " + std::to_string(i) + " for page " + page +
                           " is null");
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
    const bool onPage = std::any_of(it->Entries.begin(), it->Entries.end(),
                                    [&](const TPaletteEntry& e) { return e.Class == entry.Class; });
    if (!onPage) it->Entries.push_back(std::move(entry));
  }
  if (it->Entries.empty()) s.Pages.erase(it);
}

std::vector<TPalettePage> GetPalettePages() {
  TPaletteState& s = State();
  std::lock_guard lock(s.Lock);
  return s.Pages;
}

}  // namespace Vcl
