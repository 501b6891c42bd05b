// `tintsep palette`: the listing a designer would show, and the glyph written for a person to see.

#include "vcl/Palette.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>

#include "PaletteCommand.h"
#include "vcl/Packages.h"
#include "vcl/Registry.h"

namespace {

// Runs the whole command inside the test process and captures what it prints. The process number
// in the folder's name keeps test runs at the same time apart.
TEST(PaletteCommand, ListsDorvaneAndWritesTheGlyph) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tintsep_palette_" + std::to_string(getpid()));
  const std::vector<std::string> args = {"--glyphs", dir.string()};
  testing::internal::CaptureStdout();
  const int status = Tintsep::RunPaletteCommand(args);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  const std::string png = (dir / "TDvCMYKImage.png").string();
  // Searched for, not compared whole, because the package's description is printed first. The text
  // spans several lines, so their order is checked too.
  EXPECT_NE(out.find("Dorvane\n  TDvCMYKImage  glyph TDVCMYKIMAGE 24x24 4-bit\n    wrote " + png),
            std::string::npos)
      << out;
  // Unloading must take the registrations along with the package.
  EXPECT_TRUE(Vcl::GetLoadedPackages().empty());
  EXPECT_TRUE(Vcl::GetPalettePages().empty());

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, png.c_str()), 0) << image.message;
  // Set before PNG_IMAGE_SIZE, which computes the buffer's size from the format.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
  // 24 pixels, each drawn 8 wide and 8 high.
  EXPECT_EQ(image.width, 192u);
  EXPECT_EQ(image.height, 192u);
  // Olive ground in the corner.
  EXPECT_EQ(pixels[0], 0x80);
  // Red and green are 0x80 and blue is 0; with the bitmap's blue-first order left unswapped, the
  // bytes would be 00 80 80.
  EXPECT_EQ(pixels[1], 0x80);
  EXPECT_EQ(pixels[2], 0x00);
  std::filesystem::remove_all(dir);
}

// One option lacks its value and the other is unknown. Both must give status 2 and the hint on
// standard error.
TEST(PaletteCommand, BadArgumentsAreRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--glyphs"}, std::vector<std::string>{"--frobnicate"}}) {
    SCOPED_TRACE(args[0]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Tintsep::RunPaletteCommand(args), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Try 'tintsep palette --help'"), std::string::npos) << err;
  }
}

}  // namespace
