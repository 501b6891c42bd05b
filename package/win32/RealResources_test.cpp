// The package's resources as Windows itself reads them from the loaded Tintsep.bpl.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/Packages.h"
#include "vcl/Windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Loads the package afresh for each test and unloads it afterwards. module_ is the handle in
// package_ cast to the type the Win32 functions take, so it is good only until TearDown.
class RealResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = Vcl::LoadPackage("Tintsep");
    module_ = reinterpret_cast<::HMODULE>(package_);
  }
  void TearDown() override { Vcl::UnloadPackage(package_); }

  Vcl::HMODULE package_ = nullptr;
  ::HMODULE module_ = nullptr;
};

TEST_F(RealResourcesTest, TheGlyphIsA24By24BitmapOfTheStandard16Colours) {
  // LR_CREATEDIBSECTION keeps the resource's own depth and colour table; a bitmap converted for
  // the display would tell nothing about either.
  const auto dib = static_cast<::HBITMAP>(
      ::LoadImageA(module_, "TDVCMYKIMAGE", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(dib, nullptr);
  ::DIBSECTION section{};
  ASSERT_EQ(::GetObjectA(dib, sizeof section, &section), int{sizeof section});
  EXPECT_EQ(section.dsBm.bmWidth, 24);
  EXPECT_EQ(section.dsBm.bmHeight, 24);
  EXPECT_EQ(section.dsBmih.biBitCount, 4);
  const ::HDC dc = ::CreateCompatibleDC(nullptr);
  // GetDIBColorTable reads the table of the bitmap selected into the context, and a bitmap still
  // selected cannot be deleted, so the old object goes back first.
  const ::HGDIOBJ old = ::SelectObject(dc, dib);
  ::RGBQUAD table[16] = {};
  ASSERT_EQ(::GetDIBColorTable(dc, 0, 16, table), 16u);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  const std::uint32_t standard[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                      0x008080, 0x808080, 0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00,
                                      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    // Packs to 0xRRGGBB: entry 1 has red 0x80 alone and gives 0x800000, entry 4 has blue 0x80
    // alone and gives 0x000080, so swapped channels would show.
    EXPECT_EQ(std::uint32_t{table[i].rgbRed} << 16 | table[i].rgbGreen << 8 | table[i].rgbBlue,
              standard[i]);
  }
  ::DeleteObject(dib);

  // The same resource as a device bitmap.
  const ::HBITMAP ddb = ::LoadBitmapA(module_, "TDVCMYKIMAGE");
  ASSERT_NE(ddb, nullptr);
  ::BITMAP bm{};
  ASSERT_NE(::GetObjectA(ddb, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 24);
  EXPECT_EQ(bm.bmHeight, 24);
  ::DeleteObject(ddb);
}

TEST_F(RealResourcesTest, MainIconIs32By32In16Colours) {
  // Size 0 by 0 without LR_DEFAULTSIZE takes the icon's actual size, not the system's icon metric.
  const auto icon = static_cast<::HICON>(::LoadImageA(module_, "MAINICON", IMAGE_ICON, 0, 0, 0));
  ASSERT_NE(icon, nullptr);
  ::ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon, &info));
  ::BITMAP bm{};
  ASSERT_NE(::GetObjectA(info.hbmColor, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_EQ(bm.bmHeight, 32);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  ::DestroyIcon(icon);

  // The icon group's one entry: 32 x 32, 16 colours.
  const ::HRSRC group = ::FindResourceA(module_, "MAINICON", MAKEINTRESOURCEA(14));
  ASSERT_NE(group, nullptr);
  // The directory starts with three little-endian 16-bit words, the last being the entry count at
  // bytes 4 and 5. The first entry follows: width at byte 6, height at 7, number of colours at 8.
  const auto* dir =
      static_cast<const std::uint8_t*>(::LockResource(::LoadResource(module_, group)));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir[4] | dir[5] << 8, 1) << "entries";
  EXPECT_EQ(dir[6], 32);
  EXPECT_EQ(dir[7], 32);
  EXPECT_EQ(dir[8], 16) << "colours";
}

TEST_F(RealResourcesTest, VersionIs1000InArabicWindowsCodePage) {
  // The version functions read a file by its path, not a loaded module by its handle.
  const std::string path = Vcl::GetModuleFileNameA(package_);
  ::DWORD ignored = 0;
  const ::DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << path;
  std::vector<char> data(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
  void* p = nullptr;
  ::UINT n = 0;
  ASSERT_TRUE(::VerQueryValueA(data.data(), "\\", &p, &n));
  const auto* fixed = static_cast<const ::VS_FIXEDFILEINFO*>(p);
  // Each half packs two 16-bit numbers, the higher first: 0x00010000 is 1.0, and with a low half
  // of 0 the version is 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  // One language and code page pair, 4 bytes. Code page 1256 is 0x04E8, so the pair spells the
  // 042904E8 in the string keys below.
  ASSERT_TRUE(::VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &p, &n));
  ASSERT_EQ(n, 4u);
  const auto* translation = static_cast<const ::WORD*>(p);
  EXPECT_EQ(translation[0], 0x0429);
  EXPECT_EQ(translation[1], 1256);
  const struct {
    const char* key;
    const char* value;
  } strings[] = {{"FileVersion", "1.0.0.0"},
                 {"ProductVersion", "1.0.0.0"},
                 {"CompanyName", ""},
                 {"FileDescription", ""},
                 {"ProductName", ""}};
  for (const auto& s : strings) {
    SCOPED_TRACE(s.key);
    const std::string key = std::string("\\StringFileInfo\\042904E8\\") + s.key;
    p = nullptr;
    n = 0;
    ASSERT_TRUE(::VerQueryValueA(data.data(), key.c_str(), &p, &n));
    // An empty value may come back with length 0; p is then not read.
    EXPECT_EQ(std::string(n != 0 ? static_cast<const char*>(p) : ""), s.value);
  }
}

}  // namespace
