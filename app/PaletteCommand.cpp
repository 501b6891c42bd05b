/*
 * Plays the part of a designer: loads the Tintsep package, lets it register its components, lists
 * the resulting palette and, when a folder is given, saves the glyphs there as enlarged PNG files.
 * Arguments are parsed before anything is loaded. Bad arguments end with status 2 and a hint, and
 * a failure while loading, registering or writing ends with 1.
 */
#include "PaletteCommand.h"

#include <png.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "Options.h"
#include "vcl/Graphics.h"
#include "vcl/Packages.h"
#include "vcl/Palette.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

namespace {

// A 24 x 24 glyph comes out as 192 x 192.
constexpr int kGlyphScale = 8;  // glyphs are 24 x 24: too small to look at unscaled

// Writes the bitmap as an RGB PNG, each pixel a kGlyphScale-square block.
void WriteGlyphPng(const Vcl::TBitmap& glyph, const std::string& path) {
  // The change to 24 bits is made on a second bitmap, since glyph is const and belongs to the
  // palette entry.
  Vcl::TBitmap rgb;
  rgb.Assign(glyph);
  rgb.SetPixelFormat(Vcl::pf24bit);
  const int w = rgb.GetWidth() * kGlyphScale, h = rgb.GetHeight() * kGlyphScale;
  // The cast comes first so that the product is computed in size_t, not int. A 24 x 24 glyph needs
  // 192 * 192 * 3 = 110,592 bytes.
  std::vector<png_byte> pixels(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = rgb.GetScanline(y / kGlyphScale);
    for (int x = 0; x < w; ++x) {
      // Integer division repeats the source pixels: x from 0 to 7 reads column 0, 8 to 15 column
      // 1. The rows are repeated in the same way.
      const std::uint8_t* bgr = row + 3 * (x / kGlyphScale);
      png_byte* out = &pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      // The scanline holds blue, green, red, while PNG_FORMAT_RGB wants red first, so the outer
      // two are swapped.
      out[0] = bgr[2];
      out[1] = bgr[1];
      out[2] = bgr[0];
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng that the rows are packed, which holds because pixels has no
  // padding between them.
  if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) == 0) {
    const std::string reason = image.message;
    png_image_free(&image);
    throw Vcl::EFCreateError(path + ": cannot write the glyph: " + reason);
  }
}

// Loads the package, registers its components as a designer does, prints the palette and
// writes the glyphs; the package is unloaded on every path.
void ShowPalette(const std::string& glyphDir) {
  const Vcl::HMODULE module = Vcl::LoadPackage("Tintsep");
  try {
    std::cout << Vcl::GetPackageDescription("Tintsep", Vcl::GetPackageInfo(module)) << "\n";
    // The function is found by name at run time, so the compiler cannot check the cast: the export
    // must take no arguments and return nothing.
    auto reg = reinterpret_cast<void (*)()>(Vcl::GetProcAddress(module, "Tintsep_Register"));
    if (reg == nullptr) throw Vcl::EPackageError("Package Tintsep: " + Vcl::GetLastErrorText());
    {
      // Lives just for the call, so that what reg registers is tied to this module, and ends even
      // when reg throws.
      Vcl::TRegisteringModule registering(module);
      reg();
    }
    // Made before the listing, so a folder that cannot be created fails before any page is
    // printed. One that exists already is no error.
    if (!glyphDir.empty()) std::filesystem::create_directories(glyphDir);
    for (const Vcl::TPalettePage& page : Vcl::GetPalettePages()) {
      std::cout << page.Name << "\n";
      for (const Vcl::TPaletteEntry& e : page.Entries) {
        std::cout << "  " << e.Class->Name << "  glyph ";
        if (e.Glyph == nullptr) {
          std::cout << "(default)\n";
          continue;
        }
        std::cout << e.GlyphName << " " << e.Glyph->GetWidth() << "x" << e.Glyph->GetHeight() << " "
                  << e.Glyph->GetBitsPerPixel() << "-bit\n";
        if (!glyphDir.empty()) {
          const std::string path =
              (std::filesystem::path(glyphDir) / (std::string(e.Class->Name) + ".png")).string();
          WriteGlyphPng(*e.Glyph, path);
          std::cout << "    wrote " << path << "\n";
        }
      }
    }
  } catch (...) {
    Vcl::UnloadPackage(module);
    throw;
  }
  // Comes after the last use of the pages and glyphs, because unloading the package empties the
  // palette.
  Vcl::UnloadPackage(module);
}

}  // namespace

int RunPaletteCommand(std::span<const std::string> args) {
  TPaletteOptions options;
  try {
    options = ParsePaletteOptions(args);
  } catch (const EUsageError& e) {
    std::cerr << "tintsep: " << e.what()
              << "\nTry 'tintsep palette --help' for more information.\n";
    return 2;
  }
  if (options.Help) {
    std::cout << PaletteHelpText();
    return 0;
  }
  const std::string& glyphDir = options.GlyphDir;
  try {
    ShowPalette(glyphDir);
  } catch (const std::exception& e) {
    std::cerr << "tintsep: palette: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace Tintsep
