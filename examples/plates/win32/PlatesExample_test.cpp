// The example application under Windows: it makes its form from its own resource, shows it, and
// writes exact plates; without an answer on its command line it asks with user32's box and waits
// until the box is answered, here from outside the program as a person would.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dvcmyk.h"
#include "vcl/Filer.h"
#include "vcl/FormFormats.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Registry.h"

// The file helpers after the library's headers: on Windows they bring the system's header,
// whose macros would rename the library's declarations.
#include "FileTestKit.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef RegisterClass  // windows.h's macro, not the library's function

namespace {

namespace fs = std::filesystem;

// A path in quotes, for a command line.
std::string Quoted(const fs::path& path) {
  std::string quoted(1, '"');
  quoted += path.string();
  quoted += '"';
  return quoted;
}

// The example, started with the arguments; the caller waits for it and closes the handles.
::PROCESS_INFORMATION Start(const std::string& args) {
  std::string command = "\"" TINTSEP_BIN_DIR "/plates_example.exe\" " + args;
  ::STARTUPINFOA si{};
  si.cb = sizeof si;
  ::PROCESS_INFORMATION pi{};
  EXPECT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi))
      << command;
  return pi;
}

::DWORD Finish(const ::PROCESS_INFORMATION& pi) {
  ::DWORD code = 999;
  if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
    ::GetExitCodeProcess(pi.hProcess, &code);
  else
    ::TerminateProcess(pi.hProcess, 998);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return code;
}

// Every pixel of the image's working area, in all four plates, is the ink of the form's picture.
void ExpectExactPlates(const fs::path& dir) {
  Vcl::RegisterClass(Dvcmyk::TDvCMYKImage::ClassInfo());
  std::ifstream in(PLATES_FORM, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto form = Vcl::ReadAnyForm(Vcl::ParseForm(bytes, PLATES_FORM), nullptr);
  auto* image = dynamic_cast<Dvcmyk::TDvCMYKImage*>(form->FindComponent("Image1"));
  ASSERT_NE(image, nullptr);
  Vcl::TBitmap picture;
  picture.Assign(*image->GetPicture()->GetBitmap());
  picture.SetPixelFormat(Vcl::pf24bit);
  const int w = image->GetWidth(), h = image->GetHeight();
  Vcl::TBitmap plates[4];
  for (int i = 0; i < 4; ++i) {
    plates[i].LoadFromFile((dir / (std::string("Image1-") + "CMYK"[i] + ".bmp")).string());
    ASSERT_EQ(plates[i].GetWidth(), w);
    ASSERT_EQ(plates[i].GetHeight(), h);
  }
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = picture.GetScanline(y) + 3 * x;
      const int max = std::max({p[0], p[1], p[2]});
      const int ink[4] = {max - p[2], max - p[1], max - p[0], 255 - max};
      for (int i = 0; i < 4; ++i) {
        const std::uint8_t* q = plates[i].GetScanline(y) + 3 * x;
        wrong += q[0] != ink[i] || q[1] != ink[i] || q[2] != ink[i];
      }
    }
  EXPECT_EQ(wrong, 0);
}

// The bytes of a resource of a module loaded as data; empty when it has none.
std::string ResourceBytes(::HMODULE module, const char* name, const char* type) {
  const ::HRSRC res = ::FindResourceA(module, name, type);
  if (res == nullptr) return {};
  const auto* data = static_cast<const char*>(::LockResource(::LoadResource(module, res)));
  return std::string(data, ::SizeofResource(module, res));
}

// The image of the first icon in a module's icon group, found by the id the group gives it.
std::string FirstIconOf(::HMODULE module, const char* group) {
  const std::string dir = ResourceBytes(module, group, MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  if (dir.size() < 6 + 14) return {};
  const auto id = static_cast<::WORD>(static_cast<unsigned char>(dir[6 + 12]) |
                                      static_cast<unsigned char>(dir[6 + 13]) << 8);
  return ResourceBytes(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3));  // RT_ICON
}

TEST(PlatesExampleOnWindows, IsAWindowsProgramWithThePackagesIconAndAVersion) {
  const std::string exe = TINTSEP_BIN_DIR "/plates_example.exe";
  const ::HMODULE program = ::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  const ::HMODULE package =
      ::LoadLibraryExA(TINTSEP_BIN_DIR "/Tintsep.bpl", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  ASSERT_NE(package, nullptr);
  const std::string icon = FirstIconOf(program, "MAINICON");
  EXPECT_FALSE(icon.empty());
  EXPECT_EQ(icon, FirstIconOf(package, "MAINICON"));
  ::FreeLibrary(package);
  ::FreeLibrary(program);

  // Started from the desktop it opens no console: the subsystem in its PE header is the GUI's.
  std::ifstream file(exe, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), {});
  ASSERT_GT(image.size(), 0x40u);
  const std::uint32_t pe = *reinterpret_cast<const std::uint32_t*>(image.data() + 0x3C);
  ASSERT_LT(pe + 24 + 70, image.size());
  EXPECT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  const auto subsystem = *reinterpret_cast<const std::uint16_t*>(image.data() + pe + 24 + 68);
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  ::DWORD ignored = 0;
  const ::DWORD size = ::GetFileVersionInfoSizeA(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoA(exe.c_str(), 0, size, info.data()));
  char* value = nullptr;
  ::UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\ProductName",
                               reinterpret_cast<void**>(&value), &length));
  EXPECT_STREQ(value, "Tintsep");
}

TEST(PlatesExampleOnWindows, SeparatesTheFormFromItsOwnResource) {
  const fs::path out = Vcl::MakeTempFolder("plates");
  ASSERT_EQ(Finish(Start("--yes " + Quoted(out))), 0u);
  ExpectExactPlates(out);
  fs::remove_all(out);
}

std::string TextOf(::HWND window) {
  char buf[512] = {};
  ::GetWindowTextA(window, buf, sizeof buf);
  return buf;
}

// The box captioned "Convert" of a process (other tests may show theirs meanwhile).
struct TBoxSearch {
  ::DWORD Process;
  ::HWND Found;
};

BOOL CALLBACK MatchBox(::HWND window, ::LPARAM lp) {
  auto* search = reinterpret_cast<TBoxSearch*>(lp);
  ::DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  char cls[16] = {};
  ::GetClassNameA(window, cls, sizeof cls);
  if (pid != search->Process || std::string(cls) != "#32770" || TextOf(window) != "Convert")
    return TRUE;
  search->Found = window;
  return FALSE;
}

::HWND BoxOf(::DWORD process) {
  TBoxSearch search{process, nullptr};
  ::EnumWindows(&MatchBox, reinterpret_cast<::LPARAM>(&search));
  return search.Found;
}

TEST(PlatesExampleOnWindows, WithoutAnAnswerTheRealBoxAsksAndWaits) {
  for (const int button : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(button == IDOK ? "OK" : "Cancel");
    const fs::path out = Vcl::MakeTempFolder("plates");
    const ::PROCESS_INFORMATION pi = Start(Quoted(out));
    // Looked for until it is there, the program has ended, or a busy machine would have shown it
    // long ago.
    ::HWND box = nullptr;
    const ::ULONGLONG limit = ::GetTickCount64() + 120000;
    while ((box = BoxOf(pi.dwProcessId)) == nullptr && ::GetTickCount64() < limit &&
           ::WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
    }
    ASSERT_NE(box, nullptr) << "no box";
    const ::HWND form = ::GetWindow(box, GW_OWNER);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(::IsWindowVisible(form)) << "the form is shown";
    EXPECT_NE(TextOf(form), "");
    // The form's client area shows the whole image (8, 8, 40 x 30): as high as designed, and
    // as wide or wider (the system keeps a window with a caption wide enough for its buttons).
    ::RECT client{};
    ::GetClientRect(form, &client);
    EXPECT_GE(client.right, 56);
    EXPECT_EQ(client.bottom, 46);
    char text[256] = {};
    ::GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    EXPECT_STREQ(text, "The Imge will convert to \"24 bit color\" format");
    // It waits for the answer: the box's own loop has taken a message, and the program is still
    // there with nothing written.
    ::DWORD_PTR result = 0;
    EXPECT_NE(::SendMessageTimeoutA(box, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result), 0);
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 0), static_cast<::DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(fs::exists(out / "Image1-C.bmp"));
    ::PostMessageA(::GetDlgItem(box, button), BM_CLICK, 0, 0);
    if (button == IDOK) {
      EXPECT_EQ(Finish(pi), 0u);
      ExpectExactPlates(out);
    } else {
      EXPECT_EQ(Finish(pi), 1u);
      EXPECT_FALSE(fs::exists(out / "Image1-C.bmp"));
    }
    fs::remove_all(out);
  }
}

}  // namespace
