// designer.exe as a person uses it, on a real (virtual) display under Wine: started with the
// package, its palette shows the component's own glyph; a click on that button and one on the
// form place the component, drags move and size it, the inspector sets its properties and loads
// its picture through the file dialog, the form is saved as text and as binary, and closing with
// changes asks. Every step waits for what the designer shows, never for a time. The saved form,
// and the steps as a `tintsep design` script, are checked by designed_form_check.sh.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "vcl/FormFormats.h"
#include "vcl/Graphics.h"
#include "vcl/Packages.h"
#include "vcl/Palette.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "ScreenTestKit.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCmdOpen = 101;  // the designer's menu commands
constexpr int kCmdSave = 102;
constexpr int kCmdTextForm = 104;
constexpr int kNameColumn = 110;  // the inspector's value column starts here

const fs::path kOut = fs::path(TINTSEP_BIN_DIR) / ".." / "designer-test";

std::string TextOf(::HWND window) {
  char buf[1024] = {};
  ::GetWindowTextA(window, buf, sizeof buf);
  return buf;
}

std::string ClassOf(::HWND window) {
  char buf[64] = {};
  ::GetClassNameA(window, buf, sizeof buf);
  return buf;
}

struct TSearch {
  ::DWORD Process;
  std::string Class;
  std::string Text;  // empty: any
  bool Visible;
  ::HWND Found;
};

BOOL CALLBACK Match(::HWND window, ::LPARAM lp) {
  auto* s = reinterpret_cast<TSearch*>(lp);
  ::DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid != s->Process || ClassOf(window) != s->Class ||
      (!s->Text.empty() && TextOf(window) != s->Text) || (s->Visible && !::IsWindowVisible(window)))
    return TRUE;
  s->Found = window;
  return FALSE;
}

// A top-level window of the process, or a child of parent when one is given.
::HWND Find(::DWORD process, const std::string& cls, const std::string& text = {},
            ::HWND parent = nullptr, bool visible = false) {
  TSearch s{process, cls, text, visible, nullptr};
  if (parent != nullptr)
    ::EnumChildWindows(parent, &Match, reinterpret_cast<::LPARAM>(&s));
  else
    ::EnumWindows(&Match, reinterpret_cast<::LPARAM>(&s));
  return s.Found;
}

class DesignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(kOut);
    fs::create_directories(kOut);
    // A picture of 40 x 30 for the component: bands of colour and a diagonal.
    Vcl::TBitmap picture;
    picture.SetPixelFormat(Vcl::pf24bit);
    picture.SetSize(40, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        std::uint8_t* p = picture.GetScanline(y) + 3 * x;
        p[0] = static_cast<std::uint8_t>(x * 6);
        p[1] = static_cast<std::uint8_t>(y * 8);
        p[2] = static_cast<std::uint8_t>(x == y ? 0 : 200 - x * 2);
      }
    picture.SaveToFile((kOut / "picture.bmp").string());
  }
  void TearDown() override {
    if (pi_.hProcess != nullptr) {
      if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT)
        ::TerminateProcess(pi_.hProcess, 998);
      ::CloseHandle(pi_.hThread);
      ::CloseHandle(pi_.hProcess);
    }
  }

  void Start(const std::string& args) {
    std::string command = "\"" TINTSEP_BIN_DIR "/designer.exe\" " + args;
    ::STARTUPINFOA si{};
    si.cb = sizeof si;
    ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &si, &pi_))
        << command;
  }

  // Waits until done() holds, the designer has ended, or a busy machine would long have got there.
  bool WaitUntil(const std::function<bool()>& done) {
    const ::ULONGLONG limit = ::GetTickCount64() + 120000;
    while (!done()) {
      if (::GetTickCount64() > limit) return false;
      if (::WaitForSingleObject(pi_.hProcess, 20) != WAIT_TIMEOUT) return done();
    }
    return true;
  }

  ::HWND WaitFor(const std::string& cls, const std::string& text = {}, ::HWND parent = nullptr) {
    ::HWND found = nullptr;
    WaitUntil([&] { return (found = Find(pi_.dwProcessId, cls, text, parent, true)) != nullptr; });
    return found;
  }

  static void Click(::HWND window, int x, int y) {
    ::PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    ::PostMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }
  static void Drag(::HWND window, int x0, int y0, int x1, int y1) {
    ::PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x0, y0));
    ::PostMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM((x0 + x1) / 2, (y0 + y1) / 2));
    ::PostMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x1, y1));
    ::PostMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(x1, y1));
  }

  // The inspector's rows, "Name\tvalue" (read as UTF-16, which Wine carries between processes).
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    const int n = static_cast<int>(::SendMessageW(list_, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      std::wstring text(static_cast<std::size_t>(::SendMessageW(list_, LB_GETTEXTLEN, i, 0)) + 1,
                        L'\0');
      ::SendMessageW(list_, LB_GETTEXT, i, reinterpret_cast<::LPARAM>(text.data()));
      std::string row;
      for (const wchar_t c : text) {
        if (c == L'\0') break;
        row += static_cast<char>(c);
      }
      rows.push_back(row);
    }
    return rows;
  }
  bool Shows(const std::string& row) const {
    for (const std::string& r : Rows())
      if (r == row) return true;
    return false;
  }
  bool WaitShows(const std::string& row) {
    return WaitUntil([&] { return Shows(row); });
  }

  // Brings the property's row into view and clicks (or double-clicks) its value.
  void ClickValue(const std::string& prop, bool twice = false) {
    const std::vector<std::string> rows = Rows();
    int index = -1;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].starts_with(prop + "\t")) index = static_cast<int>(i);
    ASSERT_GE(index, 0) << prop;
    ::SendMessageA(list_, LB_SETTOPINDEX, index, 0);
    const int top = static_cast<int>(::SendMessageA(list_, LB_GETTOPINDEX, 0, 0));
    const int h = static_cast<int>(::SendMessageA(list_, LB_GETITEMHEIGHT, 0, 0));
    const int y = (index - top) * h + h / 2;
    if (twice)
      ::PostMessageA(list_, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(kNameColumn + 20, y));
    else
      Click(list_, kNameColumn + 20, y);
  }

  // Types a value into the property's in-place editor and presses Enter.
  void Type(const std::string& prop, const std::string& value) {
    ClickValue(prop);
    const ::HWND edit = WaitFor("Edit", {}, list_);
    ASSERT_NE(edit, nullptr) << prop;
    ::SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<::LPARAM>(value.c_str()));
    ::PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
  }

  // Picks a value of the property's list of choices and presses Enter.
  void Choose(const std::string& prop, const std::string& value) {
    ClickValue(prop);
    const ::HWND combo = WaitFor("ComboBox", {}, list_);
    ASSERT_NE(combo, nullptr) << prop;
    const auto at =
        ::SendMessageA(combo, CB_FINDSTRINGEXACT, -1, reinterpret_cast<::LPARAM>(value.c_str()));
    ASSERT_NE(at, CB_ERR) << value;
    ::SendMessageA(combo, CB_SETCURSEL, at, 0);
    ::PostMessageA(combo, WM_KEYDOWN, VK_RETURN, 0);
  }

  // Answers the open dialog with a file, as a person types its name and presses Open.
  void AnswerOpenDialog(const std::string& title, const fs::path& file) {
    const ::HWND dialog = WaitFor("#32770", title);
    ASSERT_NE(dialog, nullptr) << title;
    ::HWND name = ::GetDlgItem(dialog, 0x47C);                // the file name's combo box
    if (name == nullptr) name = ::GetDlgItem(dialog, 0x480);  // or its edit
    ASSERT_NE(name, nullptr);
    std::string path = file.lexically_normal().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    ::SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<::LPARAM>(path.c_str()));
    ::PostMessageA(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  }

  ::PROCESS_INFORMATION pi_{};
  ::HWND list_ = nullptr;
};

TEST_F(DesignerTest, DesignsAFormWithTheMouseAndSavesIt) {
  const fs::path form = kOut / "Drawn.dfm";
  Start("--package Tintsep \"" + form.string() + "\"");
  const ::HWND main = WaitFor("TDesignerMain");
  ASSERT_NE(main, nullptr) << "no designer";
  const ::HWND inspector = WaitFor("TDesignerInspector", "Form1: TForm1");
  const ::HWND formWindow = WaitFor("TDesignerForm");
  ASSERT_NE(inspector, nullptr);
  ASSERT_NE(formWindow, nullptr);
  list_ = ::FindWindowExA(inspector, nullptr, "ListBox", nullptr);
  ASSERT_NE(list_, nullptr);
  // The form's window has the new form's client area, as the host's designer gives it.
  ::RECT client{};
  ASSERT_TRUE(WaitUntil([&] {
    ::GetClientRect(formWindow, &client);
    return client.right == 427 && client.bottom == 273;
  })) << client.right
      << " x " << client.bottom;

  // The palette: the page Dorvane, holding a button with the component's own glyph.
  const ::HWND page = WaitFor("TDesignerPalettePage", "Dorvane", main);
  ASSERT_NE(page, nullptr) << "no page Dorvane";
  const ::HWND button = ::FindWindowExA(page, nullptr, "Button", "TDvCMYKImage");
  ASSERT_NE(button, nullptr);
  {
    const Vcl::HMODULE package = Vcl::LoadPackage("Tintsep");
    auto glyph = Vcl::LoadBitmapResource(package, "TDVCMYKIMAGE");
    ASSERT_NE(glyph, nullptr);
    glyph->SetPixelFormat(Vcl::pf24bit);
    Vcl::TBitmap screen;
    int differing = -1;
    WaitUntil([&] {
      Vcl::Testing::CaptureClient(button, screen);
      differing = 0;
      for (int y = 0; y < 24 && screen.GetHeight() >= 26; ++y)
        differing +=
            std::memcmp(glyph->GetScanline(y), screen.GetScanline(2 + y) + 3 * 2, 3 * 24) != 0;
      return screen.GetHeight() >= 26 && differing == 0;
    });
    EXPECT_EQ(differing, 0) << "rows of the button that differ from the glyph";
    glyph.reset();
    Vcl::UnloadPackage(package);
  }
  // Its hint is the class name, shown when the mouse rests on it.
  ::RECT r{};
  ::GetWindowRect(button, &r);
  ::SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ::PostMessageA(button, WM_MOUSEMOVE, 0, MAKELPARAM(14, 14));
  // (A tooltip answers WM_GETTEXT with its tip; another process's GetWindowText asks nothing.)
  const bool hinted = WaitUntil([&] {
    const ::HWND tip = Find(pi_.dwProcessId, "tooltips_class32", {}, nullptr, /*visible=*/true);
    wchar_t text[64] = {};
    if (tip != nullptr) ::SendMessageW(tip, WM_GETTEXT, 64, reinterpret_cast<::LPARAM>(text));
    return std::wstring(text) == L"TDvCMYKImage";
  });
  EXPECT_TRUE(hinted) << "no hint";

  // A click on the button, one on the form: the component is there, of its default size.
  Click(button, 14, 14);
  Click(formWindow, 16, 24);
  ASSERT_NE(WaitFor("TDesignerInspector", "DvCMYKImage1: TDvCMYKImage"), nullptr);
  ASSERT_TRUE(WaitShows("Left\t16") && WaitShows("Top\t24") && WaitShows("Width\t105"));
  // Dragged by its middle it moves; by its bottom-right handle it sizes.
  Drag(formWindow, 50, 50, 66, 82);
  ASSERT_TRUE(WaitShows("Left\t32") && WaitShows("Top\t56"));
  Drag(formWindow, 32 + 105, 56 + 105, 32 + 80, 56 + 70);
  ASSERT_TRUE(WaitShows("Width\t80") && WaitShows("Height\t70"));

  // The inspector: values typed, a choice, a handler named by a double click, the picture.
  Type("Name", "Image1");
  ASSERT_NE(WaitFor("TDesignerInspector", "Image1: TDvCMYKImage"), nullptr);
  Type("Width", "40");
  ASSERT_TRUE(WaitShows("Width\t40"));
  Type("Height", "30");
  ASSERT_TRUE(WaitShows("Height\t30"));
  Choose("Stretch", "True");
  ASSERT_TRUE(WaitShows("Stretch\tTrue"));
  ClickValue("OnClick", /*twice=*/true);
  ASSERT_TRUE(WaitShows("OnClick\tImage1Click"));
  ClickValue("Picture");
  AnswerOpenDialog("Load a picture", kOut / "picture.bmp");
  ASSERT_TRUE(WaitShows("Picture\t(TBitmap 40x30, 24-bit)"));

  // The form itself: a click beside the component selects it; it is renamed.
  Click(formWindow, 300, 200);
  ASSERT_NE(WaitFor("TDesignerInspector", "Form1: TForm1"), nullptr);
  Type("Name", "PlatesForm");
  ASSERT_NE(WaitFor("TDesignerInspector", "PlatesForm: TPlatesForm"), nullptr);

  // What the designer looks like now, for a person: build/win32/designer.png.
  Click(formWindow, 40, 60);
  ASSERT_NE(WaitFor("TDesignerInspector", "Image1: TDvCMYKImage"), nullptr);
  {
    ::RECT all{0, 0, 0, 0}, w{};
    for (::HWND window : {main, inspector, formWindow}) {
      ::GetWindowRect(window, &w);
      ::UnionRect(&all, &all, &w);
    }
    Vcl::TBitmap screen;
    Vcl::Testing::CaptureScreen(all, screen);
    Vcl::Testing::SavePng(screen, (fs::path(TINTSEP_BIN_DIR) / ".." / "designer.png").string());
  }

  // Saved as text, then as binary: each time the title loses its mark of changes. A user's file
  // where a fixed temporary name would be is left alone.
  const fs::path theirs = kOut / "Drawn.dfm.tmp";
  std::ofstream(theirs) << "the user's";
  ASSERT_TRUE(WaitUntil([&] { return TextOf(main).ends_with(" *"); }));
  ::PostMessageA(main, WM_COMMAND, kCmdSave, 0);
  ASSERT_TRUE(WaitUntil([&] { return TextOf(main) == "Tintsep Designer - Drawn.dfm"; }));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(theirs).rdbuf()), {}),
            "the user's");
  fs::copy_file(form, kOut / "Drawn-text.dfm");
  ::PostMessageA(main, WM_COMMAND, kCmdTextForm, 0);
  Type("Tag", "1");  // a change, so that saving again is seen
  ASSERT_TRUE(WaitUntil([&] { return TextOf(main).ends_with(" *"); }));
  Type("Tag", "0");
  ::PostMessageA(main, WM_COMMAND, kCmdSave, 0);
  ASSERT_TRUE(WaitUntil([&] { return TextOf(main) == "Tintsep Designer - Drawn.dfm"; }));
  fs::copy_file(form, kOut / "Drawn-binary.dfm");
  std::ifstream in(kOut / "Drawn-binary.dfm", std::ios::binary);
  const std::vector<std::uint8_t> binary((std::istreambuf_iterator<char>(in)), {});
  const std::string heading = std::string("\xFF\x0A\x00TPLATESFORM\x00\x30\x10", 17);
  ASSERT_GT(binary.size(), heading.size());
  EXPECT_EQ(std::string(binary.begin(), binary.begin() + 17), heading);

  // The steps as a `tintsep design` script, for the check that follows.
  std::ofstream(kOut / "steps.txt")
      << "new TPlatesForm PlatesForm\nset PlatesForm.ClientWidth 427\n"
         "set PlatesForm.ClientHeight 273\nadd TDvCMYKImage Image1\nset Image1.Left 32\n"
         "set Image1.Top 56\nset Image1.Width 40\nset Image1.Height 30\n"
         "set Image1.Stretch True\nset Image1.OnClick Image1Click\n"
         "picture Image1 picture.bmp\nsave Scripted.dfm\nsave Scripted-binary.dfm binary\n";

  // Closing with a change asks: Cancel keeps the designer, No closes it.
  Type("Tag", "7");
  ASSERT_TRUE(WaitUntil([&] { return TextOf(main).ends_with(" *"); }));
  for (const int answer : {IDCANCEL, IDNO}) {
    ::PostMessageA(main, WM_CLOSE, 0, 0);
    const ::HWND box = WaitFor("#32770", "Tintsep Designer");
    ASSERT_NE(box, nullptr) << "no question";
    char text[256] = {};
    ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    EXPECT_STREQ(text, "Save the changes to Drawn.dfm?");
    ::PostMessageA(::GetDlgItem(box, answer), BM_CLICK, 0, 0);
    if (answer == IDCANCEL) {
      ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(box); }));
      EXPECT_EQ(::WaitForSingleObject(pi_.hProcess, 0), static_cast<::DWORD>(WAIT_TIMEOUT));
    }
  }
  ASSERT_EQ(::WaitForSingleObject(pi_.hProcess, 120000), WAIT_OBJECT_0);
  ::DWORD code = 999;
  ::GetExitCodeProcess(pi_.hProcess, &code);
  EXPECT_EQ(code, 0u);
  // No kept the saved form.
  EXPECT_TRUE(fs::exists(form));
  ::CloseHandle(pi_.hThread);
  ::CloseHandle(pi_.hProcess);
  pi_ = {};

  // Opened again, the binary form is the one designed; unchanged, it closes without a question.
  Start("--package Tintsep \"" + (kOut / "Drawn-binary.dfm").string() + "\"");
  ASSERT_NE(WaitFor("TDesignerInspector", "PlatesForm: TPlatesForm"), nullptr);
  const ::HWND again = WaitFor("TDesignerMain", "Tintsep Designer - Drawn-binary.dfm");
  ASSERT_NE(again, nullptr);
  ::PostMessageA(again, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(pi_.hProcess, 120000), WAIT_OBJECT_0);
  code = 999;
  ::GetExitCodeProcess(pi_.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

// Forms a designer must refuse (testdata/forms/make-hostile.py writes them): opened over work, or
// given at the start, each is a message box naming the file and what it holds, and the designer
// lives on with the form it had.
class HostileFormTest : public DesignerTest {
 protected:
  // A folder of this test process's own, not the one the designed form is checked in.
  void SetUp() override {
    scratch_ = kOut.parent_path() / ("designer-hostile-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override {
    Stop();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  void Stop() {
    DesignerTest::TearDown();
    pi_ = {};
  }

  // Waits for the designer's error box, returns its text and closes it with OK.
  std::string ErrorBoxText() {
    const ::HWND box = WaitFor("#32770", "Tintsep Designer");
    if (box == nullptr) return "(no box)";
    char text[1024] = {};
    ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    ::PostMessageA(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    WaitUntil([&] { return !::IsWindow(box); });
    return text;
  }

  // Closes the designer, answering No to saving, and expects it to end well.
  void CloseDiscarding(::HWND main) {
    ::PostMessageA(main, WM_CLOSE, 0, 0);
    const ::HWND question = WaitFor("#32770", "Tintsep Designer");
    ASSERT_NE(question, nullptr) << "no question";
    ::PostMessageA(::GetDlgItem(question, IDNO), BM_CLICK, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(pi_.hProcess, 120000), WAIT_OBJECT_0);
    ::DWORD code = 999;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    EXPECT_EQ(code, 0u);
  }

  fs::path scratch_;
};

TEST_F(HostileFormTest, IsAMessageAndTheFormOpenStays) {
  struct Row {
    const char* file;
    std::vector<std::string> says;  // besides the file's name
  } rows[] = {
      // The picture of the 4 x 4 image would be three quarters of a gigabyte shown.
      {"hostile-huge-rle-picture.dfm",
       {"line 10: Image1.Picture.Data", "16384 x 16384", "over the limit of 67108864 pixels"}},
      {"hostile-picture-cut.dfm",
       {"line 10: Image1.Picture.Data", "pixel data truncated: 24 of 192 bytes"}},
      {"hostile-cut.dfm", {"line 2", "a string is not closed on its line"}},
      {"hostile-unknown-class.dfm", {"Thing1", "class TNoSuchThing not found"}},
  };
  const fs::path forms = fs::path(TINTSEP_SOURCE_DIR) / "testdata" / "forms";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path file = forms / row.file;
    const auto expectSays = [&](const std::string& text) {
      EXPECT_NE(text.find(row.file), std::string::npos) << text;
      for (const std::string& part : row.says)
        EXPECT_NE(text.find(part), std::string::npos) << text;
    };

    // Opened over a changed form: the form and its change stay, still to be saved.
    [&] {
      Start("--package Tintsep \"" + (scratch_ / "Work.dfm").string() + "\"");
      const ::HWND main = WaitFor("TDesignerMain");
      const ::HWND inspector = WaitFor("TDesignerInspector", "Form1: TForm1");
      ASSERT_NE(inspector, nullptr) << "no designer";
      list_ = ::FindWindowExA(inspector, nullptr, "ListBox", nullptr);
      ASSERT_NE(list_, nullptr);
      Type("Tag", "5");
      ASSERT_TRUE(WaitUntil([&] { return TextOf(main) == "Tintsep Designer - Work.dfm *"; }));
      ::PostMessageA(main, WM_COMMAND, kCmdOpen, 0);
      const ::HWND question = WaitFor("#32770", "Tintsep Designer");
      ASSERT_NE(question, nullptr) << "no question";
      ::PostMessageA(::GetDlgItem(question, IDNO), BM_CLICK, 0, 0);
      ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(question); }));
      AnswerOpenDialog("Open a form", file);
      expectSays(ErrorBoxText());
      ASSERT_EQ(::WaitForSingleObject(pi_.hProcess, 0), static_cast<::DWORD>(WAIT_TIMEOUT))
          << "the designer ended";
      EXPECT_EQ(TextOf(main), "Tintsep Designer - Work.dfm *");
      EXPECT_EQ(TextOf(inspector), "Form1: TForm1");
      EXPECT_TRUE(Shows("Tag\t5"));
      CloseDiscarding(main);
    }();
    Stop();

    // Given at the start: a new form instead (the same open as above).
    if (row.file != std::string("hostile-huge-rle-picture.dfm")) continue;
    [&] {
      Start("--package Tintsep \"" + file.string() + "\"");
      expectSays(ErrorBoxText());
      const ::HWND main = WaitFor("TDesignerMain");
      ASSERT_NE(main, nullptr) << "the designer ended";
      ASSERT_NE(WaitFor("TDesignerInspector", "Form1: TForm1"), nullptr);
      ::PostMessageA(main, WM_CLOSE, 0, 0);
      ASSERT_EQ(::WaitForSingleObject(pi_.hProcess, 120000), WAIT_OBJECT_0);
      ::DWORD code = 999;
      ::GetExitCodeProcess(pi_.hProcess, &code);
      EXPECT_EQ(code, 0u);
    }();
    Stop();
  }
}

}  // namespace
