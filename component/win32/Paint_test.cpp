// The component on a real form: what the window shows on the screen (a 24-bit X display under
// Wine) is what PaintTo draws, for each way of placing the picture. The captured form is kept as
// a PNG in the build folder for a person to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Dvcmyk.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "ScreenTestKit.h"

namespace {

using Dvcmyk::TDvCMYKImage;
using Vcl::TBitmap;
using Vcl::Testing::CaptureClient;
using Vcl::Testing::SavePng;

// A picture a person can read: colour bands, a white frame, a diagonal, and a
// bottom-left pixel whose colour (the transparent one) also fills a square in the middle.
void DrawPicture(TBitmap& b, int w, int h) {
  b.SetPixelFormat(Vcl::pf24bit);
  b.SetSize(w, h);
  const std::array<std::array<std::uint8_t, 3>, 6> bands{
      {{0, 0, 255}, {0, 200, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}, {200, 0, 200}}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::array<std::uint8_t, 3> px = bands[static_cast<std::size_t>(x * 6 / w)];
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) px = {255, 255, 255};
      if (x == y) px = {0, 0, 0};
      if (std::abs(x - w / 2) < 4 && std::abs(y - h / 2) < 4) px = {40, 80, 120};
      std::memcpy(b.GetScanline(y) + 3 * x, px.data(), 3);
    }
  std::memcpy(b.GetScanline(h - 1), "\x28\x50\x78", 3);
}

TEST(RealPainting, TheWindowShowsWhatPaintToDraws) {
  struct Case {
    const char* name;
    bool stretch, center, autoSize, transparent;
    int left, top, width, height;
  };
  const Case cases[] = {
      {"Stretch", true, false, false, false, 8, 8, 150, 110},
      {"Center", false, true, false, false, 166, 8, 110, 90},
      {"AutoSize", false, false, true, false, 292, 8, 10, 10},
      {"Center, Transparent", false, true, false, true, 166, 110, 110, 90},
      {"top-left, clipped", false, false, false, false, 292, 110, 40, 30},
  };
  Vcl::TForm form(nullptr);
  form.SetCaption("TDvCMYKImage on a form");
  form.SetClientWidth(400);
  form.SetClientHeight(260);
  std::vector<TDvCMYKImage*> images;
  for (const Case& c : cases) {
    auto* image = new TDvCMYKImage(&form);
    image->SetParent(&form);
    DrawPicture(*image->GetPicture()->GetBitmap(), 72, 48);
    image->SetStretch(c.stretch);
    image->SetCenter(c.center);
    image->SetTransparent(c.transparent);
    image->SetBounds(c.left, c.top, c.width, c.height);
    image->SetAutoSize(c.autoSize);
    images.push_back(image);
  }
  form.Show();
  // Above whatever else is on the display.
  ::SetWindowPos(reinterpret_cast<::HWND>(form.GetHandle()), HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
  const auto window = reinterpret_cast<::HWND>(form.GetHandle());
  ASSERT_TRUE(::IsWindowVisible(window));
  // The real window's client area is the form's, and holds every control.
  ::RECT client{};
  ::GetClientRect(window, &client);
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 260);
  for (const TDvCMYKImage* image : images) {
    EXPECT_LE(image->GetLeft() + image->GetWidth(), client.right);
    EXPECT_LE(image->GetTop() + image->GetHeight(), client.bottom);
  }

  const ::COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  std::vector<TBitmap> expected(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TDvCMYKImage& image = *images[i];
    TBitmap& e = expected[i];
    e.SetPixelFormat(Vcl::pf24bit);
    e.SetSize(image.GetWidth(), image.GetHeight());
    for (std::int32_t y = 0; y < e.GetHeight(); ++y)
      for (std::int32_t x = 0; x < e.GetWidth(); ++x) {
        std::uint8_t* p = e.GetScanline(y) + 3 * x;
        p[0] = GetBValue(face);
        p[1] = GetGValue(face);
        p[2] = GetRValue(face);
      }
    image.PaintTo(e);
  }
  // The X server maps and draws the window when it gets to it, later still on a busy machine:
  // the screen is looked at until it shows every image, and only a long wait is a failure.
  TBitmap screen;
  std::vector<int> differing(std::size(cases));
  const ::ULONGLONG limit = ::GetTickCount64() + 120000;
  for (;;) {
    Vcl::ProcessMessages();
    CaptureClient(window, screen);
    bool same = true;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const TDvCMYKImage& image = *images[i];
      differing[i] = 0;
      for (std::int32_t y = 0; y < expected[i].GetHeight(); ++y)
        differing[i] += std::memcmp(expected[i].GetScanline(y),
                                    screen.GetScanline(image.GetTop() + y) + 3 * image.GetLeft(),
                                    3 * static_cast<std::size_t>(expected[i].GetWidth())) != 0;
      same = same && differing[i] == 0;
    }
    if (same || ::GetTickCount64() > limit) break;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);  // a message, or a look again
  }
  SavePng(screen, std::string(TINTSEP_BIN_DIR) + "/../form-capture.png");

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].autoSize) {
      EXPECT_EQ(images[i]->GetWidth(), 72);
      EXPECT_EQ(images[i]->GetHeight(), 48);
    }
    EXPECT_EQ(differing[i], 0) << "rows that differ from PaintTo";
  }
}

}  // namespace
