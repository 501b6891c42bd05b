// The component's question as user32 shows it, answered by a CBT hook on the test's thread.

#include <gtest/gtest.h>

#include <cstdint>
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

namespace {

using Dvcmyk::TDvCMYKImage;
using Vcl::TBitmap;

// What the hook saw of the box, and how it answers: a button's id, or 0 to close the box.
struct TBoxSeen {
  bool shown = false;
  std::string text, caption;
  std::vector<std::string> buttons;  // "id:text" of each button, in the box's order
  ::HWND owner = nullptr;
};

TBoxSeen g_seen;
int g_press = 0;
::HHOOK g_hook = nullptr;

std::string TextOf(::HWND window) {
  char buf[512] = {};
  ::GetWindowTextA(window, buf, sizeof buf);
  return buf;
}

BOOL CALLBACK RecordChild(::HWND child, ::LPARAM) {
  char cls[64] = {};
  ::GetClassNameA(child, cls, sizeof cls);
  const std::string kind = cls;
  if (_stricmp(cls, "Button") == 0)
    g_seen.buttons.push_back(std::to_string(::GetDlgCtrlID(child)) + ":" + TextOf(child));
  else if (_stricmp(cls, "Static") == 0 && !TextOf(child).empty())
    g_seen.text = TextOf(child);  // the message; the icon's static has no text
  return TRUE;
}

::LRESULT CALLBACK CbtProc(int code, ::WPARAM wp, ::LPARAM lp) {
  if (code == HCBT_ACTIVATE && !g_seen.shown) {
    const auto box = reinterpret_cast<::HWND>(wp);
    g_seen.shown = true;
    g_seen.caption = TextOf(box);
    g_seen.owner = ::GetWindow(box, GW_OWNER);
    ::EnumChildWindows(box, &RecordChild, 0);
    // Answered once the box runs its own message loop.
    if (g_press != 0)
      ::PostMessageA(::GetDlgItem(box, g_press), BM_CLICK, 0, 0);
    else
      ::PostMessageA(box, WM_CLOSE, 0, 0);
  }
  return ::CallNextHookEx(g_hook, code, wp, lp);
}

class RealBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vcl::SetMessageBoxHandler(nullptr);  // the system's own box
    g_seen = {};
    g_hook = ::SetWindowsHookExA(WH_CBT, &CbtProc, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(g_hook, nullptr);
  }
  void TearDown() override { ::UnhookWindowsHookEx(g_hook); }
};

// An 8-bit picture of four colours.
void Fill8(TBitmap& b, int width, int height) {
  b.SetPixelFormat(Vcl::pf8bit);
  b.SetSize(width, height);
  const Vcl::TRGBQuad colours[] = {
      {10, 200, 30, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, {90, 60, 250, 0}};
  b.SetPalette(colours);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.GetScanline(y)[x] = static_cast<std::uint8_t>((x + y) % 4);
}

std::vector<std::uint8_t> Bytes(const TBitmap& b) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(b.GetPixelFormat())};
  for (std::int32_t y = 0; y < b.GetHeight(); ++y)
    out.insert(out.end(), b.GetScanline(y), b.GetScanline(y) + b.GetBytesPerRow());
  return out;
}

TEST_F(RealBoxTest, UserThirtyTwoAsksAndTheAnswerDecides) {
  struct Case {
    const char* name;
    int press;  // 0: the box is closed
    bool converts;
  };
  for (const Case& c :
       {Case{"OK", IDOK, true}, Case{"Cancel", IDCANCEL, false}, Case{"closed", 0, false}}) {
    SCOPED_TRACE(c.name);
    g_seen = {};
    g_press = c.press;
    Vcl::TForm form(nullptr);
    auto* image = new TDvCMYKImage(&form);
    image->SetParent(&form);
    Fill8(*image->GetPicture()->GetBitmap(), 6, 4);
    image->SetBounds(0, 0, 6, 4);
    TBitmap plates[4];
    image->SetCBitMap(&plates[0]);
    image->SetMBitMap(&plates[1]);
    image->SetYBitMap(&plates[2]);
    image->SetKBitMap(&plates[3]);
    std::vector<std::vector<std::uint8_t>> before{Bytes(*image->GetPicture()->GetBitmap())};
    for (const TBitmap& p : plates) before.push_back(Bytes(p));

    image->Convert();

    ASSERT_TRUE(g_seen.shown);
    EXPECT_EQ(g_seen.text, "The Imge will convert to \"24 bit color\" format");
    EXPECT_EQ(g_seen.caption, "Convert");
    EXPECT_EQ(g_seen.buttons, (std::vector<std::string>{"1:OK", "2:Cancel"}));
    EXPECT_EQ(g_seen.owner, reinterpret_cast<::HWND>(form.GetHandle()));
    std::vector<std::vector<std::uint8_t>> after{Bytes(*image->GetPicture()->GetBitmap())};
    for (const TBitmap& p : plates) after.push_back(Bytes(p));
    if (c.converts) {
      EXPECT_EQ(image->GetPicture()->GetBitmap()->GetPixelFormat(), Vcl::pf24bit);
      // White (index 1) at (1, 0) has no ink; black (index 2) at (2, 0) is all K.
      EXPECT_EQ(plates[3].GetScanline(0)[3], 0);
      EXPECT_EQ(plates[3].GetScanline(0)[6], 255);
      EXPECT_NE(before, after);
    } else {
      EXPECT_EQ(before, after) << "nothing may change";
    }
    delete image;
  }
}

}  // namespace
