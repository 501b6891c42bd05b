// A program that links the package and uses the component in full without Register.

#include <gtest/gtest.h>

#include <memory>

#include "Dvcmyk.h"
#include "vcl/Graphics.h"
#include "vcl/Palette.h"
#include "vcl/Registry.h"

namespace {

using namespace Vcl;

// Drives the component from a plain program: it is created through the factory in its class info,
// given a two-pixel picture and four plate bitmaps, and its converted plates are compared with
// known ink values.
TEST(DirectUse, ComponentWorksWithoutRegister) {
  const TClassInfo& cls = Dvcmyk::TDvCMYKImage::ClassInfo();
  ASSERT_NE(cls.Create, nullptr);
  std::unique_ptr<TComponent> component(cls.Create(nullptr));
  auto* image = dynamic_cast<Dvcmyk::TDvCMYKImage*>(component.get());
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(GetPalettePages().empty()) << "nothing registers itself";

  // Two pixels, red then black, as blue-green-red.
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(2, 1);
  const std::uint8_t row[] = {0, 0, 255, 0, 0, 0};
  std::copy(std::begin(row), std::end(row), picture.GetScanline(0));
  image->GetPicture()->SetBitmap(&picture);
  image->SetWidth(2);
  image->SetHeight(1);

  TBitmap c, m, y, k;
  image->SetCBitMap(&c);
  image->SetMBitMap(&m);
  image->SetYBitMap(&y);
  image->SetKBitMap(&k);
  image->Convert();

  // Red needs full magenta and yellow and no black, so M and Y hold 255 there; black goes wholly
  // to K, leaving the other three at 0.
  struct Case {
    const char* Ink;
    const TBitmap* Plate;
    std::uint8_t Red, Black;
  } cases[] = {{"C", &c, 0, 0}, {"M", &m, 255, 0}, {"Y", &y, 255, 0}, {"K", &k, 0, 255}};
  for (const Case& p : cases) {
    SCOPED_TRACE(p.Ink);
    ASSERT_EQ(p.Plate->GetPixelFormat(), pf24bit);
    // Three bytes a pixel: out[0] and out[2] belong to the red pixel, out[3] and out[5] to the
    // black one.
    const std::uint8_t* out = p.Plate->GetScanline(0);
    EXPECT_EQ(out[0], p.Red);
    EXPECT_EQ(out[2], p.Red);
    EXPECT_EQ(out[3], p.Black);
    EXPECT_EQ(out[5], p.Black);
  }
}

}  // namespace
