#include "Dvcmyk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DvcmykRows.h"
#include "PixelInk.h"
#include "PropertyTestKit.h"
#include "SeparationPass.h"
#include "vcl/Forms.h"
#include "vcl/Palette.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"
#include "vcl/TypInfo.h"
#include "vcl/Windows.h"

namespace Dvcmyk {
namespace {

using Vcl::TBitmap;

// One box as the answerer saw it.
struct Box {
  Vcl::HWND parent;
  std::string text, caption;
  Vcl::UINT style;
};

// Installs an answerer that records every box and gives the scripted answer (none installed when
// the answer is empty: the box fails).
class TDvCMYKImageTest : public ::testing::Test {
 protected:
  // An empty answer and an answer of 0 differ: the first removes the handler, so nothing is
  // recorded, while the second keeps a handler that records the box and returns what a failed box
  // returns.
  void Answer(std::optional<int> answer) {
    if (!answer) {
      Vcl::SetMessageBoxHandler(nullptr);
      return;
    }
    Vcl::SetMessageBoxHandler([this, a = *answer](Vcl::HWND parent, const std::string& text,
                                                  const std::string& caption, Vcl::UINT style) {
      // Recorded before answering, so a test can count the questions whatever the answer was.
      boxes.push_back({parent, text, caption, style});
      return a;
    });
  }
  // Cancel is the default, so a test that expects no question would also see its conversion stop
  // if one were asked.
  void SetUp() override { Answer(Vcl::IDCANCEL); }
  // The handler captures the fixture and has to go before the fixture is destroyed.
  void TearDown() override { Vcl::SetMessageBoxHandler(nullptr); }

  std::vector<Box> boxes;
};

// Every byte a bitmap holds, with its format, size and colour table.
struct Snapshot {
  Vcl::TPixelFormat format;
  std::int32_t width, height;
  std::vector<Vcl::TRGBQuad> palette;
  std::vector<std::uint8_t> bytes;
  // Compares member by member, so one differing byte, size, format or palette entry makes two
  // snapshots unequal.
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Copies row by row through GetScanline, from y = 0 on, because rows need not lie in that order in
// memory. Each row is taken with its full GetBytesPerRow, padding included, so a stray write
// behind the last pixel of a row shows up as well.
Snapshot Take(const TBitmap& b) {
  Snapshot s{b.GetPixelFormat(),
             b.GetWidth(),
             b.GetHeight(),
             {b.GetPalette().begin(), b.GetPalette().end()},
             {}};
  for (std::int32_t y = 0; y < b.GetHeight(); ++y) {
    const std::uint8_t* row = b.GetScanline(y);
    s.bytes.insert(s.bytes.end(), row, row + b.GetBytesPerRow());
  }
  return s;
}

// A 24-bit bitmap whose pixel (x, y) is blue = 3x + 7y, green = 40 + 11x, red = 250 - 13y.
void Fill24(TBitmap& b, int width, int height) {
  b.SetPixelFormat(Vcl::pf24bit);
  b.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.GetScanline(y) + 3 * x;
      p[0] = static_cast<std::uint8_t>(3 * x + 7 * y);
      // The casts keep the low 8 bits. The pictures here stay small enough not to wrap: x = 6
      // gives 106. At x = 20 the sum 260 would be stored as 4.
      p[1] = static_cast<std::uint8_t>(40 + 11 * x);
      p[2] = static_cast<std::uint8_t>(250 - 13 * y);
    }
}

// An 8-bit bitmap: pixel (x, y) is entry (x + 2y) % 4 of a four-colour table.
const Vcl::TRGBQuad kPalette[] = {{.Blue = 10, .Green = 20, .Red = 30},
                                  {.Blue = 255, .Green = 0, .Red = 0},
                                  {.Blue = 0, .Green = 200, .Red = 100},
                                  {.Blue = 255, .Green = 255, .Red = 255}};

// The remainder by 4 has to match the number of entries in kPalette, or pixels would point past
// the table. Neighbouring pixels differ: row 0 runs 0, 1, 2, 3, 0 and row 1 starts at entry 2.
void Fill8(TBitmap& b, int width, int height) {
  b.SetPixelFormat(Vcl::pf8bit);
  b.SetSize(width, height);
  b.SetPalette(kPalette);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.GetScanline(y)[x] = static_cast<std::uint8_t>((x + 2 * y) % 4);
}

// The ink of one plate at (x, y) of a picture in its 24-bit form.
std::uint8_t Ink(const Separation::PixelInk& ink, int plate) {
  // The array order is that of the ink numbers, so a loop counter from 0 to 3 selects the same ink
  // here and in Plates::All.
  return std::array{ink.C, ink.M, ink.Y, ink.K}[static_cast<std::size_t>(plate)];
}

// Expects plate to hold, over width x height, the grey of that ink of picture (24-bit), and no ink
// where the picture does not reach.
void ExpectPlate(const TBitmap& plate, const Snapshot& picture24, int ink, int width, int height) {
  // A failed ASSERT leaves just this helper; the calling test goes on with its next statement.
  ASSERT_EQ(picture24.format, Vcl::pf24bit);
  // Recovers the row length from the snapshot, padding included, since the snapshot doesn't keep
  // it. A picture without rows gets 0 instead of a division by zero; the bounds check below then
  // keeps its bytes from being read.
  const std::size_t stride =
      picture24.height > 0 ? picture24.bytes.size() / static_cast<std::size_t>(picture24.height)
                           : 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t want = 0;
      if (x < picture24.width && y < picture24.height) {
        const std::uint8_t* s = picture24.bytes.data() + stride * y + 3 * x;
        // Pixels are stored blue, green, red, and SeparatePixel receives them in that order.
        want = Ink(Separation::SeparatePixel(s[0], s[1], s[2]), ink);
      }
      const std::uint8_t* p = plate.GetScanline(y) + 3 * x;
      // Grey means that all three bytes of the plate's pixel carry the ink amount, so each is
      // checked.
      ASSERT_TRUE(p[0] == want && p[1] == want && p[2] == want)
          << "ink " << ink << " at " << x << "," << y << ": " << int(p[0]) << " " << int(p[1])
          << " " << int(p[2]) << ", want " << int(want);
    }
}

struct Plates {
  // Tests declare this after the image, so the plates are destroyed first and their notifications
  // reach a control that still exists.
  TBitmap c, m, y, k;
  // Each setter gives its bitmap the control's current size, so the bounds have to be set before
  // this call.
  void BindAll(TDvCMYKImage& image) {
    image.SetCBitMap(&c);
    image.SetMBitMap(&m);
    image.SetYBitMap(&y);
    image.SetKBitMap(&k);
  }
  // In ink order, so the index of a plate is also the ink number that ExpectPlate takes.
  std::array<TBitmap*, 4> All() { return {&c, &m, &y, &k}; }
};

TEST_F(TDvCMYKImageTest, ANewInstanceHasNoPlate) {
  TDvCMYKImage image(nullptr);
  EXPECT_EQ(image.GetCBitMap(), nullptr);
  EXPECT_EQ(image.GetMBitMap(), nullptr);
  EXPECT_EQ(image.GetYBitMap(), nullptr);
  EXPECT_EQ(image.GetKBitMap(), nullptr);
}

// Fixed numbers, independent of SeparatePixel, which the other tests use as their reference. With
// blue 10, green 20 and red 30 the largest channel is 30: black is 255 - 30 = 225, cyan 30 - 30 =
// 0, magenta 30 - 20 = 10 and yellow 30 - 10 = 20.
TEST_F(TDvCMYKImageTest, AKnownPixel) {
  TDvCMYKImage image(nullptr);
  TBitmap* picture = image.GetPicture()->GetBitmap();
  picture->SetPixelFormat(Vcl::pf24bit);
  picture->SetSize(1, 1);
  picture->GetScanline(0)[0] = 10;
  picture->GetScanline(0)[1] = 20;
  picture->GetScanline(0)[2] = 30;
  image.SetBounds(0, 0, 1, 1);
  Plates plates;
  plates.BindAll(image);
  image.Convert();
  const std::uint8_t want[4] = {0, 10, 20, 225};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 3; ++b) EXPECT_EQ(plates.All()[i]->GetScanline(0)[b], want[i]) << i;
}

TEST_F(TDvCMYKImageTest, A24BitPictureConvertsWithoutAQuestion) {
  TDvCMYKImage image(nullptr);
  Fill24(*image.GetPicture()->GetBitmap(), 7, 5);
  image.SetBounds(0, 0, 7, 5);
  Plates plates;
  plates.BindAll(image);
  // Checked before Convert, which shows that binding alone gives the plates their format and size.
  for (TBitmap* p : plates.All()) {
    EXPECT_EQ(p->GetPixelFormat(), Vcl::pf24bit);
    EXPECT_EQ(p->GetWidth(), 7);
    EXPECT_EQ(p->GetHeight(), 5);
  }
  image.Convert();
  EXPECT_TRUE(boxes.empty());
  // Can be taken after the conversion, because the picture is not bound as a plate here and so
  // keeps its pixels.
  const Snapshot picture = Take(*image.GetPicture()->GetBitmap());
  for (int ink = 0; ink < 4; ++ink) ExpectPlate(*plates.All()[ink], picture, ink, 7, 5);
}

TEST_F(TDvCMYKImageTest, AnyAnswerButOkChangesNothing) {
  struct Case {
    const char* name;
    std::optional<int> answer;
  };
  // The numbers stand for box results: 0 is what a failed message box returns and 7 is IDNO.
  // Neither equals IDOK, so both must act like Cancel.
  std::vector<Case> cases{{"Cancel", Vcl::IDCANCEL}, {"failed box", 0}, {"closed (IDNO)", 7}};
#ifndef _WIN32
  // Windows shows its own box when there is no answerer (the real box's test answers it).
  cases.push_back({"no answerer", std::nullopt});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    Answer(c.answer);
    Vcl::TForm form(nullptr);
    auto* image = new TDvCMYKImage(&form);
    Fill8(*image->GetPicture()->GetBitmap(), 6, 4);
    image->SetBounds(0, 0, 6, 4);
    Plates plates;
    plates.BindAll(*image);
    // Holds the picture first and then the four plates, in the same order as the list taken
    // afterwards, so one comparison covers all five bitmaps.
    std::vector<Snapshot> before;
    before.push_back(Take(*image->GetPicture()->GetBitmap()));
    for (TBitmap* p : plates.All()) before.push_back(Take(*p));

    image->Convert();
    // Asks a second time, as the picture is still 8-bit after the refusal. Together with the
    // question from Convert that makes the two boxes expected below.
    EXPECT_FALSE(image->Set24BitColor());

    std::vector<Snapshot> after;
    after.push_back(Take(*image->GetPicture()->GetBitmap()));
    for (TBitmap* p : plates.All()) after.push_back(Take(*p));
    EXPECT_TRUE(before == after);
    // Without an answerer no handler runs, so there is no record to look at.
    if (c.answer) {
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[0].text, "The Imge will convert to \"24 bit color\" format");
      EXPECT_EQ(boxes[0].caption, "Convert");
      EXPECT_EQ(boxes[0].style, Vcl::MB_OKCANCEL);
      // The image's owner is the form, a windowed control, so the form's window becomes the parent
      // of the box.
      EXPECT_EQ(boxes[0].parent, form.GetHandle());
    }
    delete image;  // the form is freed after its plates: the image must not outlive them
  }
}

TEST_F(TDvCMYKImageTest, OkConvertsThePictureThroughItsPaletteAndFillsEveryPlate) {
  Answer(Vcl::IDOK);
  TDvCMYKImage image(nullptr);
  Fill8(*image.GetPicture()->GetBitmap(), 6, 4);
  image.SetBounds(0, 0, 6, 4);
  Plates plates;
  plates.BindAll(image);
  image.Convert();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].parent, nullptr);  // no owner: no parent window
  const TBitmap& picture = *image.GetPicture()->GetBitmap();
  ASSERT_EQ(picture.GetPixelFormat(), Vcl::pf24bit);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      // The converted pixel must have the colour its index pointed at, not the index itself: pixel
      // (1, 1) is entry 3, white, so its three bytes are 255.
      const Vcl::TRGBQuad& q = kPalette[(x + 2 * y) % 4];
      const std::uint8_t* p = picture.GetScanline(y) + 3 * x;
      EXPECT_TRUE(p[0] == q.Blue && p[1] == q.Green && p[2] == q.Red) << x << "," << y;
    }
  // Taken after the conversion, because ExpectPlate reads the picture as 24-bit pixels.
  const Snapshot snap = Take(picture);
  for (int ink = 0; ink < 4; ++ink) ExpectPlate(*plates.All()[ink], snap, ink, 6, 4);
}

TEST_F(TDvCMYKImageTest, Set24BitColorAloneConvertsAndSeparatesNothing) {
  Answer(Vcl::IDOK);
  TDvCMYKImage image(nullptr);
  Fill8(*image.GetPicture()->GetBitmap(), 3, 3);
  image.SetBounds(0, 0, 3, 3);
  Plates plates;
  plates.BindAll(image);
  // The black plate serves as the witness: a separation run by mistake would write ink into it.
  const Snapshot k = Take(plates.k);
  EXPECT_TRUE(image.Set24BitColor());
  EXPECT_EQ(image.GetPicture()->GetBitmap()->GetPixelFormat(), Vcl::pf24bit);
  EXPECT_TRUE(Take(plates.k) == k);
  EXPECT_TRUE(image.Set24BitColor());  // already 24-bit: no second question
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(TDvCMYKImageTest, TheBoxsParentIsTheOwnersWindowWhenItHasOne) {
  Vcl::TForm form(nullptr);
  Vcl::TComponent plainOwner(nullptr);
  struct Case {
    const char* name;
    Vcl::TComponent* owner;
    Vcl::HWND parent;
  };
  // One image per kind of owner: a windowed one, a plain component and none. Just the first
  // supplies a window; the other two must give a null parent and still show the box.
  for (const Case& c :
       {Case{"form", &form, form.GetHandle()}, Case{"not windowed", &plainOwner, nullptr},
        Case{"none", nullptr, nullptr}}) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    TDvCMYKImage image(c.owner);
    Fill8(*image.GetPicture()->GetBitmap(), 1, 1);
    // False comes from the Cancel set in SetUp; the picture's content doesn't matter, only that it
    // isn't 24-bit and so raises the question.
    EXPECT_FALSE(image.Set24BitColor());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].parent, c.parent);
  }
}

// The plate's own format and size don't count: a 10 x 10 bitmap with 1 bit per pixel comes out as
// 320 x 200 with 24 bits.
TEST_F(TDvCMYKImageTest, AMonochromeBitmapBecomesAPlateOfTheControlsSize) {
  TDvCMYKImage image(nullptr);
  image.SetBounds(0, 0, 320, 200);
  TBitmap mono;
  mono.SetPixelFormat(Vcl::pf1bit);
  mono.SetSize(10, 10);
  image.SetKBitMap(&mono);
  EXPECT_EQ(image.GetKBitMap(), &mono);
  EXPECT_EQ(mono.GetPixelFormat(), Vcl::pf24bit);
  EXPECT_EQ(mono.GetHeight(), 200);
  EXPECT_EQ(mono.GetWidth(), 320);
}

TEST_F(TDvCMYKImageTest, APlateBeyondTheAddressSpaceIsRefusedBeforeAllocating) {
  if (sizeof(void*) > 4) GTEST_SKIP() << "a 64-bit process can hold a plate of this size";
  // 40000 x 20000 pixels at 3 bytes: 2.4 GB, more than a 32-bit process can give one block.
  TDvCMYKImage image(nullptr);
  // One row takes 40000 x 3 = 120000 bytes, and 20000 rows make 2400000000, above the 2147483647
  // named in the message.
  image.SetBounds(0, 0, 40000, 20000);
  TBitmap plate;
  plate.SetSize(10, 10);
  try {
    image.SetKBitMap(&plate);
    FAIL() << "bound";
  } catch (const Vcl::EOutOfResources& e) {
    EXPECT_NE(e.Message().find("40000 x 20000"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("2147483647 bytes"), std::string::npos) << e.Message();
  }
  // The steps before the width stay done; the width is refused whole.
  EXPECT_EQ(image.GetKBitMap(), &plate);
  // Shows the order inside the binding: format, then height, then width. At the height step the
  // plate is still 10 pixels wide and needs well under a megabyte, so that step succeeds and the
  // width is the one that fails.
  EXPECT_EQ(plate.GetPixelFormat(), Vcl::pf24bit);
  EXPECT_EQ(plate.GetHeight(), 20000);
  EXPECT_EQ(plate.GetWidth(), 10);
}

TEST_F(TDvCMYKImageTest, NullUnbindsAndLeavesTheOldPlateAlone) {
  TDvCMYKImage image(nullptr);
  image.SetBounds(0, 0, 4, 4);
  Fill24(*image.GetPicture()->GetBitmap(), 4, 4);
  TBitmap old;
  image.SetCBitMap(&old);
  // Taken after binding, which itself changes the bitmap, so the comparison covers just the
  // unbinding and the conversion.
  const Snapshot before = Take(old);
  image.SetCBitMap(nullptr);
  EXPECT_EQ(image.GetCBitMap(), nullptr);
  image.Convert();
  EXPECT_TRUE(Take(old) == before);
}

// The control's working area against the sizes of the plates and of the picture.
TEST_F(TDvCMYKImageTest, AResizedControlNeverReachesOutsideABitmap) {
  struct Case {
    const char* name;
    // Binding fixes the plate size, so a different size at Convert leaves the plates smaller or
    // larger than the control.
    int bindW, bindH;  // control size when the plates were bound
    int convW, convH;  // control size at Convert
    int picW, picH;
  };
  for (const Case& c :
       {Case{"grown", 5, 4, 9, 7, 5, 4}, Case{"shrunk", 5, 4, 2, 3, 5, 4},
        Case{"small picture", 6, 6, 6, 6, 3, 2}, Case{"wide, short", 3, 3, 40, 1, 3, 3},
        Case{"negative width", 3, 3, -4, 3, 3, 3}}) {
    SCOPED_TRACE(c.name);
    TDvCMYKImage image(nullptr);
    Fill24(*image.GetPicture()->GetBitmap(), c.picW, c.picH);
    image.SetBounds(0, 0, c.bindW, c.bindH);
    Plates plates;
    plates.BindAll(image);
    // Marks the plates' pixels with 0x55 after binding, so a pixel the pass leaves alone can be
    // told from one it set to 0.
    for (TBitmap* p : plates.All())
      for (int y = 0; y < p->GetHeight(); ++y)
        std::memset(p->GetScanline(y), 0x55, 3 * p->GetWidth());
    // Resizes the control alone; the plates keep the size they got when bound.
    image.SetBounds(0, 0, c.convW, c.convH);
    image.Convert();
    const Snapshot picture = Take(*image.GetPicture()->GetBitmap());
    // The working area as far as the plates reach; the picture may cover less of it.
    const int w = std::max(0, std::min(c.convW, c.bindW));
    // Worked cases: "grown" gives min(9, 5) x min(7, 4) = 5 x 4, "shrunk" 2 x 3 and "wide, short"
    // 3 x 1. With the width at -4 the area is 0 pixels wide, so each plate must keep its marks
    // throughout.
    const int h = std::max(0, std::min(c.convH, c.bindH));
    for (int ink = 0; ink < 4; ++ink) {
      EXPECT_EQ(plates.All()[ink]->GetWidth(), c.bindW);  // binding sized them; nothing since
      EXPECT_EQ(plates.All()[ink]->GetHeight(), c.bindH);
      // In "small picture" the area is 6 x 6 but the picture 3 x 2, so the pixels beyond it must
      // have been set to 0 rather than left at 0x55.
      ExpectPlate(*plates.All()[ink], picture, ink, w, h);
      for (int y = 0; y < c.bindH; ++y)
        for (int x = 0; x < c.bindW; ++x)
          if (x >= w || y >= h) {
            // Outside the area the first byte of each pixel must still hold the mark.
            ASSERT_EQ(plates.All()[ink]->GetScanline(y)[3 * x], 0x55) << x << "," << y;
          }
    }
  }
}

TEST_F(TDvCMYKImageTest, HeightZeroStillAsksAndOkStillConverts) {
  Answer(Vcl::IDOK);
  TDvCMYKImage image(nullptr);
  Fill8(*image.GetPicture()->GetBitmap(), 4, 4);
  image.SetBounds(0, 0, 4, 4);
  Plates plates;
  plates.BindAll(image);
  const Snapshot k = Take(plates.k);
  // Set after binding, so the plates keep their 4 x 4 pixels and could show a wrong write. An
  // empty area doesn't skip the question or the picture's conversion; it leaves just the
  // separation with nothing to do.
  image.SetHeight(0);
  image.Convert();
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(image.GetPicture()->GetBitmap()->GetPixelFormat(), Vcl::pf24bit);
  EXPECT_TRUE(Take(plates.k) == k);
}

TEST_F(TDvCMYKImageTest, APlateThatIsThePicture) {
  TDvCMYKImage image(nullptr);
  Fill24(*image.GetPicture()->GetBitmap(), 5, 3);
  image.SetBounds(0, 0, 5, 3);
  // Has to be taken before Convert, which overwrites the picture with the black plate.
  const Snapshot original = Take(*image.GetPicture()->GetBitmap());
  Plates plates;
  image.SetCBitMap(&plates.c);
  image.SetMBitMap(&plates.m);
  image.SetYBitMap(&plates.y);
  // Binding reshapes the bitmap to the control's size, and since both are 5 x 3 the picture keeps
  // its pixels. The other three plates come out right only if the pass reads a source pixel before
  // writing black over it.
  image.SetKBitMap(image.GetPicture()->GetBitmap());
  image.Convert();
  ExpectPlate(plates.c, original, Separation::kCyan, 5, 3);
  ExpectPlate(plates.m, original, Separation::kMagenta, 5, 3);
  ExpectPlate(plates.y, original, Separation::kYellow, 5, 3);
  ExpectPlate(*image.GetPicture()->GetBitmap(), original, Separation::kBlack, 5, 3);
}

TEST_F(TDvCMYKImageTest, OneBitmapBoundTwiceEndsWithTheLaterInk) {
  TDvCMYKImage image(nullptr);
  Fill24(*image.GetPicture()->GetBitmap(), 4, 2);
  image.SetBounds(0, 0, 4, 2);
  TBitmap shared;
  image.SetCBitMap(&shared);
  // Both fields now point at one bitmap. Black follows cyan in the binding order as well as in the
  // ink order, and its values must be the ones left.
  image.SetKBitMap(&shared);
  image.Convert();
  ExpectPlate(shared, Take(*image.GetPicture()->GetBitmap()), Separation::kBlack, 4, 2);
}

TEST_F(TDvCMYKImageTest, APlateNoLonger24BitRaisesAndNothingIsWritten) {
  Vcl::TForm form(nullptr);
  auto* image = new TDvCMYKImage(&form);
  image->SetName("Image1");
  Fill24(*image->GetPicture()->GetBitmap(), 4, 4);
  image->SetBounds(0, 0, 4, 4);
  Plates plates;
  plates.BindAll(*image);
  // Changed behind the control's back: nothing tells the control about a new format, so Convert
  // has to look at each plate itself.
  plates.k.SetPixelFormat(Vcl::pf8bit);
  std::vector<Snapshot> before;
  for (TBitmap* p : plates.All()) before.push_back(Take(*p));
  try {
    image->Convert();
    ADD_FAILURE() << "Convert did not raise";
  } catch (const Vcl::EInvalidGraphicOperation& e) {
    // The message names the class, the component and the plate's property; for a component without
    // a name the middle part drops out.
    EXPECT_EQ(e.Message(), "TDvCMYKImage Image1: KBitMap is no longer a 24-bit bitmap");
  }
  // The first three plates were still valid, so their being unchanged shows that every plate is
  // checked before the first row is written.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Take(*plates.All()[i]) == before[i]) << i;
  delete image;
}

TEST_F(TDvCMYKImageTest, AFreedPlateBecomesUnbound) {
  TDvCMYKImage image(nullptr);
  Fill24(*image.GetPicture()->GetBitmap(), 3, 3);
  image.SetBounds(0, 0, 3, 3);
  Plates plates;
  image.SetCBitMap(&plates.c);
  auto k = std::make_unique<TBitmap>();
  image.SetKBitMap(k.get());
  // The same bitmap for a second ink: the two bindings hold separate tokens, and freeing it once
  // must clear both fields.
  image.SetMBitMap(k.get());
  k.reset();
  EXPECT_EQ(image.GetKBitMap(), nullptr);
  EXPECT_EQ(image.GetMBitMap(), nullptr);
  image.Convert();  // under the sanitizers: no use after free
  ExpectPlate(plates.c, Take(*image.GetPicture()->GetBitmap()), Separation::kCyan, 3, 3);

  // A bitmap freed after it was replaced, or after the component, concerns nobody.
  auto first = std::make_unique<TBitmap>();
  image.SetYBitMap(first.get());
  // Replacing the bitmap takes back the token held on the first one; otherwise freeing that one
  // would clear the field that now points at plates.y.
  image.SetYBitMap(&plates.y);
  first.reset();
  EXPECT_EQ(image.GetYBitMap(), &plates.y);
  auto outliving = std::make_unique<TBitmap>();
  {
    // Destroyed before its plate. The destructor must have removed the callback, or freeing the
    // bitmap afterwards would call into an object that no longer exists.
    TDvCMYKImage shortLived(nullptr);
    shortLived.SetKBitMap(outliving.get());
  }
  outliving.reset();
}

// The pass runs nothing of the application's: no code is handed to Convert that could free a
// plate under the pass or start a second pass on the same component.
template <class F>
concept ConvertTakes = requires(TDvCMYKImage& image, F f) {
  image.Convert(f, 64);
}
|| requires(TDvCMYKImage& image, F f) { image.Convert(f); };

TEST(TDvCMYKImageConvert, TakesNoCodeOfTheApplication) {
  static_assert(!ConvertTakes<std::function<void(std::int32_t)>>);
  static_assert(!ConvertTakes<void (*)(std::int32_t)>);
  static_assert(!ConvertTakes<decltype([](std::int32_t) {})>);
  static_assert(requires(TDvCMYKImage & image) { image.Convert(); });
}

TEST_F(TDvCMYKImageTest, TheToolsPassOpensEachBandOnceEveryPlateHoldsIt) {
  TDvCMYKImage image(nullptr);
  Fill24(*image.GetPicture()->GetBitmap(), 6, 200);
  image.SetBounds(0, 0, 6, 200);
  Plates plates;
  plates.BindAll(image);
  const Snapshot picture = Take(*image.GetPicture()->GetBitmap());
  Separation::FinishedRows finished;
  // A writer on another thread, as the tool's: each band it is let into is already separated.
  std::vector<std::int32_t> seen;
  std::thread writer([&] {
    for (const std::int32_t rows : {64, 128, 192, 200}) {
      if (!finished.WaitFor(rows)) return;
      seen.push_back(rows);
      for (int ink = 0; ink < 4; ++ink)
        ExpectPlate(*plates.All()[static_cast<std::size_t>(ink)], picture, ink, 6, rows);
    }
  });
  try {
    ConvertOpeningRows(image, finished, 64);
  } catch (...) {
    finished.Abandon();
    writer.join();
    throw;
  }
  writer.join();
  EXPECT_EQ(seen, (std::vector<std::int32_t>{64, 128, 192, 200}));
  EXPECT_EQ(finished.Opened(), 200);

  // A pass refused before its first row opens none.
  plates.k.SetPixelFormat(Vcl::pf8bit);
  Separation::FinishedRows refused;
  EXPECT_THROW(ConvertOpeningRows(image, refused, 64), Vcl::EInvalidGraphicOperation);
  EXPECT_EQ(refused.Opened(), 0);
}

TEST_F(TDvCMYKImageTest, TheClassInfoMakesTheComponent) {
  const Vcl::TClassInfo& info = TDvCMYKImage::ClassInfo();
  EXPECT_EQ(info.Name, "TDvCMYKImage");
  EXPECT_EQ(info.Parent, &Vcl::TImage::ClassInfo());
  EXPECT_TRUE(info.InheritsFrom(Vcl::TComponent::ClassInfo()));
  Vcl::TForm form(nullptr);
  ASSERT_NE(info.Create, nullptr);
  // The form passed as owner frees the new component, so the test doesn't delete it.
  Vcl::TComponent* made = info.Create(&form);
  EXPECT_NE(dynamic_cast<TDvCMYKImage*>(made), nullptr);
  EXPECT_EQ(made->GetOwner(), &form);
  // Compares addresses: the instance must report the very class info it was made from, not an
  // equal copy.
  EXPECT_EQ(&made->ClassType(), &info);
}

// The published properties the class declares, as its documents give them.
struct Declared {
  const char* name;
  const char* type;
  // Empty means that the property declares no default, which differs from a default of 0.
  std::optional<std::int64_t> declaredDefault;
  const char* stored;  // "always" or the base's method
  // Set for the four plates alone. A null reader marks a property taken over from TImage, which
  // the test then compares with the base's entry.
  const char* reader = nullptr;
  const char* writer = nullptr;
};

// Has to follow the order of the class's own table, since the test pairs the two by index. The -12
// of DragCursor is the value of crDrag.
const Declared kDeclared[] = {
    {"CBitMap", "TBitmap", std::nullopt, "always", "FCPlate", "SetCBitMap"},
    {"MBitMap", "TBitmap", std::nullopt, "always", "FMPlate", "SetMBitMap"},
    {"YBitMap", "TBitmap", std::nullopt, "always", "FYPlate", "SetYBitMap"},
    {"KBitMap", "TBitmap", std::nullopt, "always", "FKPlate", "SetKBitMap"},
    {"Align", "TAlign", 0, "always"},
    {"AutoSize", "Boolean", 0, "always"},
    {"Center", "Boolean", 0, "always"},
    {"DragCursor", "TCursor", -12, "always"},
    {"DragMode", "TDragMode", 0, "always"},
    {"Enabled", "Boolean", 1, "IsEnabledStored"},
    {"IncrementalDisplay", "Boolean", 0, "always"},
    {"ParentShowHint", "Boolean", 1, "always"},
    {"Picture", "TPicture", std::nullopt, "always"},
    {"PopupMenu", "TPopupMenu", std::nullopt, "always"},
    {"ShowHint", "Boolean", std::nullopt, "IsShowHintStored"},
    {"Stretch", "Boolean", 0, "always"},
    {"Transparent", "Boolean", 0, "always"},
    {"Visible", "Boolean", 1, "IsVisibleStored"},
    {"OnClick", "TNotifyEvent", std::nullopt, "IsOnClickStored"},
    {"OnDblClick", "TNotifyEvent", std::nullopt, "always"},
    {"OnDragDrop", "TDragDropEvent", std::nullopt, "always"},
    {"OnDragOver", "TDragOverEvent", std::nullopt, "always"},
    {"OnEndDrag", "TEndDragEvent", std::nullopt, "always"},
    {"OnMouseDown", "TMouseEvent", std::nullopt, "always"},
    {"OnMouseMove", "TMouseMoveEvent", std::nullopt, "always"},
    {"OnMouseUp", "TMouseEvent", std::nullopt, "always"},
    {"OnProgress", "TProgressEvent", std::nullopt, "always"},
    {"OnStartDrag", "TStartDragEvent", std::nullopt, "always"},
};

TEST(TDvCMYKImageProperties, TheClassDeclaresItsTableInOrder) {
  const auto props = TDvCMYKImage::ClassInfo().Properties;
  // Stops the test on a different length, because the loop uses one index for both tables.
  ASSERT_EQ(props.size(), std::size(kDeclared));
  for (std::size_t i = 0; i < props.size(); ++i) {
    const Declared& want = kDeclared[i];
    const Vcl::TPropInfo& got = props[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.Name, want.name);
    EXPECT_EQ(got.TypeName, want.type);
    EXPECT_EQ(got.Default, want.declaredDefault);
    // Converted to std::string so that the text is compared; two plain character pointers would be
    // compared by address.
    if (std::string(want.stored) == "always") {
      EXPECT_EQ(got.Stored, Vcl::TStoredKind::Always);
    } else {
      EXPECT_EQ(got.Stored, Vcl::TStoredKind::Method);
      EXPECT_EQ(got.StoredName, want.stored);
      EXPECT_NE(got.IsStored, nullptr);
    }
    if (want.reader != nullptr) {
      EXPECT_EQ(got.Kind, Vcl::TTypeKind::tkClass);
      EXPECT_EQ(got.ReaderName, want.reader);
      EXPECT_EQ(got.WriterName, want.writer);
      // The plates have no counterpart in TImage, so the comparison with the base below would fail
      // for them.
      continue;
    }
    // A redeclared property is the base's, with the base's accessors.
    const Vcl::TPropInfo* base = Vcl::GetPropInfo(Vcl::TImage::ClassInfo(), want.name);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(got.TypeName, base->TypeName);
    EXPECT_EQ(got.Kind, base->Kind);
    EXPECT_EQ(got.ReaderName, base->ReaderName);
    EXPECT_EQ(got.WriterName, base->WriterName);
    // The redeclared defaults are written out again in the class, so this catches one that has
    // drifted from TImage's.
    EXPECT_EQ(got.Default, base->Default);
    EXPECT_EQ(got.GetOrd, base->GetOrd);
    EXPECT_EQ(got.SetOrd, base->SetOrd);
    EXPECT_EQ(got.GetObject, base->GetObject);
    EXPECT_EQ(got.SetObject, base->SetObject);
    EXPECT_EQ(got.GetMethod, base->GetMethod);
    EXPECT_EQ(got.SetMethod, base->SetMethod);
    // Redeclare clears this function for the always-stored entries, so the base must have none
    // there either; for the others it must be the base's own.
    EXPECT_EQ(got.IsStored, base->IsStored);
  }
}

TEST(TDvCMYKImageProperties, EverythingTheBasePublishesAndThePlatesLast) {
  std::vector<std::string> names, base;
  for (const auto* p : Vcl::GetPropList(TDvCMYKImage::ClassInfo())) names.emplace_back(p->Name);
  for (const auto* p : Vcl::GetPropList(Vcl::TImage::ClassInfo())) base.emplace_back(p->Name);
  // The full list keeps the base's order and appends the new names, although the class's own table
  // has the plates first.
  base.insert(base.end(), {"CBitMap", "MBitMap", "YBitMap", "KBitMap"});
  EXPECT_EQ(names, base);
  // A lookup by name must reach the redeclared entry, the first one after the four plates, and not
  // the one in TImage that it replaces.
  EXPECT_EQ(Vcl::GetPropInfo(TDvCMYKImage::ClassInfo(), "Align"),
            &TDvCMYKImage::ClassInfo().Properties[4]);
}

TEST(TDvCMYKImageProperties, RoundTripThroughTheTable) {
  Vcl::TForm form(nullptr);
  auto* image = new TDvCMYKImage(&form);
  // Goes through the whole class table, plates included, so the accessors are used and not just
  // compared.
  Vcl::Testing::ExpectRoundTrip(*image, TDvCMYKImage::ClassInfo());
  delete image;
}

TEST(Register, PutsTheComponentAloneOnItsPage) {
  Register();
  // The registry is shared by the whole process, so the single page expected here also requires
  // that no other test has registered a component.
  const std::vector<Vcl::TPalettePage> pages = Vcl::GetPalettePages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Name, "Dorvane");
  ASSERT_EQ(pages[0].Entries.size(), 1u);
  EXPECT_EQ(pages[0].Entries[0].Class, &TDvCMYKImage::ClassInfo());
  // The glyph goes by the class name in capitals.
  EXPECT_EQ(pages[0].Entries[0].GlyphName, "TDVCMYKIMAGE");
  Vcl::TForm form(nullptr);
  // Creation by name depends on the registration above, and the form becomes the owner that frees
  // the result.
  Vcl::TComponent* made = Vcl::CreateComponentByName("TDvCMYKImage", &form);
  EXPECT_NE(dynamic_cast<TDvCMYKImage*>(made), nullptr);
  EXPECT_EQ(made->GetOwner(), &form);
}

}  // namespace
}  // namespace Dvcmyk
