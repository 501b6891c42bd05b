/*
 * Paints a TImage onto in-memory bitmaps and compares the result pixel by pixel. Put and Get
 * convert between rows of colours and a bitmap's scanlines, so an expected result can be written
 * as a small picture. The parameterised cases paint one 2x2 picture with different placement,
 * stretching and transparency, on a canvas first filled with a grey that the picture lacks, so
 * that untouched pixels show. The separate tests cover palette pictures, clipping, automatic
 * sizing and the progress event.
 */
#include "vcl/ExtCtrls.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vcl/Forms.h"

namespace Vcl {
namespace {

using Rgb = std::array<std::uint8_t, 3>;  // blue, green, red
constexpr Rgb kPaper = {0x80, 0x80, 0x80};
// No channel value occurs twice among these four colours, so a swapped channel or a misplaced
// pixel cannot match by accident.
constexpr Rgb kA = {1, 2, 3}, kB = {4, 5, 6}, kC = {7, 8, 9}, kD = {10, 11, 12};

// Rows of pixels, top first.
using Pixels = std::vector<std::vector<Rgb>>;

// Gives the bitmap 24 bits a pixel and the size of the rows. The width comes from the first row,
// so there must be at least one row and none may be longer than the first.
void Put(TBitmap& bitmap, const Pixels& pixels) {
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(static_cast<std::int32_t>(pixels[0].size()),
                 static_cast<std::int32_t>(pixels.size()));
  for (std::size_t y = 0; y < pixels.size(); ++y)
    for (std::size_t x = 0; x < pixels[y].size(); ++x)
      for (int i = 0; i < 3; ++i)
        bitmap.GetScanline(static_cast<std::int32_t>(y))[3 * x + i] = pixels[y][x][i];
}

// Reads three bytes a pixel without asking for the format, so it suits only bitmaps held at 24
// bits.
Pixels Get(const TBitmap& bitmap) {
  Pixels pixels(static_cast<std::size_t>(bitmap.GetHeight()),
                std::vector<Rgb>(static_cast<std::size_t>(bitmap.GetWidth())));
  for (std::size_t y = 0; y < pixels.size(); ++y)
    for (std::size_t x = 0; x < pixels[y].size(); ++x)
      for (int i = 0; i < 3; ++i)
        pixels[y][x][i] = bitmap.GetScanline(static_cast<std::int32_t>(y))[3 * x + i];
  return pixels;
}

Pixels Paper(int width, int height) {
  return Pixels(static_cast<std::size_t>(height),
                std::vector<Rgb>(static_cast<std::size_t>(width), kPaper));
}

struct PaintCase {
  std::string name;
  bool stretch, center, transparent;
  int width, height;  // of the control
  Pixels expected;    // on a canvas of the control's size
};

class TImagePaint : public ::testing::TestWithParam<PaintCase> {};

TEST_P(TImagePaint, ShowsThePictureAsTheControlDrawsIt) {
  const PaintCase& c = GetParam();
  TImage image(nullptr);
  Put(*image.GetPicture()->GetBitmap(), {{kA, kB}, {kC, kD}});
  image.SetBounds(0, 0, c.width, c.height);
  image.SetStretch(c.stretch);
  image.SetCenter(c.center);
  image.SetTransparent(c.transparent);
  TBitmap canvas;
  Put(canvas, Paper(c.width, c.height));
  image.PaintTo(canvas);
  EXPECT_EQ(Get(canvas), c.expected);
}

const Rgb P = kPaper;
// The picture is A B over C D. Centred in 4x4 it has (4 - 2) / 2 = 1 pixel of paper on each side.
// Centred in 1x1, half of 1 - 2 must count as 0 and not as -1, so A shows rather than D.
// Stretching 2 columns to 4 doubles each one. In the transparent case C is the bottom-left pixel,
// so the paper shows in its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, TImagePaint,
    ::testing::Values(
        PaintCase{"TopLeft", false, false, false, 3, 3, {{kA, kB, P}, {kC, kD, P}, {P, P, P}}},
        PaintCase{"Clipped", false, false, false, 1, 1, {{kA}}},
        PaintCase{"Centred",
                  false,
                  true,
                  false,
                  4,
                  4,
                  {{P, P, P, P}, {P, kA, kB, P}, {P, kC, kD, P}, {P, P, P, P}}},
        PaintCase{"CentredInSmaller", false, true, false, 1, 1, {{kA}}},
        PaintCase{"Stretched", true, false, false, 4, 2, {{kA, kA, kB, kB}, {kC, kC, kD, kD}}},
        PaintCase{"StretchWinsOverCenter",
                  true,
                  true,
                  false,
                  2,
                  4,
                  {{kA, kB}, {kA, kB}, {kC, kD}, {kC, kD}}},
        PaintCase{"Shrunk", true, false, false, 1, 1, {{kA}}},
        // The transparent colour is that of the bottom-left pixel.
        PaintCase{"Transparent", false, false, true, 2, 2, {{kA, kB}, {P, kD}}}),
    [](const auto& info) { return info.param.name; });

TEST(TImage, PaintsAPaletteImageInItsColours) {
  TImage image(nullptr);
  TBitmap* bitmap = image.GetPicture()->GetBitmap();
  bitmap->SetPixelFormat(pf8bit);
  bitmap->SetSize(2, 1);
  const TRGBQuad palette[] = {{.Blue = 1, .Green = 2, .Red = 3}, {.Blue = 4, .Green = 5, .Red = 6}};
  bitmap->SetPalette(palette);
  // Index 1 is kB and index 0 is kA, so the expected row is B, A, the reverse of the palette's
  // order.
  bitmap->GetScanline(0)[0] = 1;
  bitmap->GetScanline(0)[1] = 0;
  image.SetBounds(0, 0, 2, 1);
  TBitmap canvas;
  Put(canvas, Paper(2, 1));
  image.PaintTo(canvas);
  EXPECT_EQ(Get(canvas), (Pixels{{kB, kA}}));
  EXPECT_EQ(bitmap->GetPixelFormat(), pf8bit);  // painting leaves the picture as it is
}

TEST(TImage, PaintsNothingOutsideTheCanvasOrAnEmptyPicture) {
  TImage image(nullptr);
  TBitmap canvas;
  Put(canvas, Paper(2, 2));
  image.PaintTo(canvas);  // empty picture
  EXPECT_EQ(Get(canvas), Paper(2, 2));
  // Of this 3x3 picture the third column and the third row fall outside the 2x2 canvas, which
  // leaves A B over D D.
  Put(*image.GetPicture()->GetBitmap(), {{kA, kB, kC}, {kD, kD, kD}, {kA, kA, kA}});
  image.SetBounds(0, 0, 3, 3);
  image.PaintTo(canvas);  // canvas smaller than the control
  EXPECT_EQ(Get(canvas), (Pixels{{kA, kB}, {kD, kD}}));
  // With no width and a negative height nothing may be drawn. The canvas is filled again because
  // the paint before this one covered it.
  image.SetBounds(0, 0, 0, -1);
  Put(canvas, Paper(2, 2));
  image.PaintTo(canvas);
  EXPECT_EQ(Get(canvas), Paper(2, 2));
  // A new bitmap, held at the screen's 24 bits, is a canvas too.
  TBitmap device;
  device.SetSize(2, 2);
  ASSERT_EQ(device.GetPixelFormat(), pfDevice);
  // The bounds were emptied above and have to be restored, or this paint would draw nothing.
  image.SetBounds(0, 0, 3, 3);
  image.PaintTo(device);
  EXPECT_EQ(Get(device), (Pixels{{kA, kB}, {kD, kD}}));
  TBitmap eightBit;
  eightBit.SetPixelFormat(pf8bit);
  eightBit.SetSize(2, 2);
  EXPECT_THROW(image.PaintTo(eightBit), EInvalidGraphicOperation);
}

TEST(TImage, AutoSizeTakesThePicturesSize) {
  TForm form(nullptr);
  TImage image(&form);
  image.SetBounds(5, 6, 50, 40);
  TBitmap picture;
  Put(picture, Paper(3, 2));
  image.GetPicture()->SetBitmap(&picture);
  EXPECT_EQ(image.GetWidth(), 50);  // without AutoSize the control keeps its size
  image.SetAutoSize(true);
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetHeight(), 2);
  EXPECT_EQ(image.GetLeft(), 5);
  image.SetWidth(70);  // held at the picture's size
  EXPECT_EQ(image.GetWidth(), 3);
  Put(picture, Paper(7, 9));
  // Replacing the whole picture while AutoSize is on must resize the control, just as switching
  // AutoSize on did.
  TPicture other;
  other.SetBitmap(&picture);
  image.SetPicture(&other);
  EXPECT_EQ(image.GetWidth(), 7);
  EXPECT_EQ(image.GetHeight(), 9);
  image.SetAutoSize(false);
  // The same call that was held at 3 above now takes effect, since AutoSize is off.
  image.SetWidth(70);
  EXPECT_EQ(image.GetWidth(), 70);
}

TEST(TImage, ReportsProgressToItsEvent) {
  TImage image(nullptr);
  // A std::uint8_t cannot carry -1, so a later change of this value can only come from the
  // handler.
  int percent = -1;
  image.Progress(psRunning, 40, false, {}, "");  // no handler: nothing happens
  image.OnProgress = [&](TObject*, TProgressStage, std::uint8_t p, bool, const TRect&,
                         const std::string&) { percent = p; };
  image.Progress(psRunning, 40, false, {}, "");
  EXPECT_EQ(percent, 40);
}

}  // namespace
}  // namespace Vcl
