// designer.exe [--package NAME]... [FORM]: designs FORM (a new form to be saved there when no such
// file exists yet) with the packages' components.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Designer.h"

namespace Tintsep::Designer {

namespace {

constexpr const char* kTitle = "Tintsep Designer";

// The designer is a 32-bit program: 2 GB of addresses. Showing a picture takes it as stored, a copy
// and its 24-bit form, up to 11 bytes a pixel; a bigger picture in a form or a file is refused as
// it is read, with the file, the component and this limit named, rather than failing to be shown.
constexpr std::uint64_t kPixelLimit = std::uint64_t{1} << 26;

// The host's new form: Form1 of class TForm1, its client area 427 x 273.
void StartNewForm() {
  TDesigner& app = App();
  app.Design.New("TForm1", "Form1");
  app.Design.Set("Form1", "ClientWidth", "427");
  app.Design.Set("Form1", "ClientHeight", "273");
  // The calls above count as edits; clearing the mark last lets an untouched new form be closed
  // without a question.
  app.Design.SetModified(false);
}

// Writes bytes to path through a temporary beside it, of a name no other save uses and created
// only when no file has it, so that neither a user's file nor a link there is written; it is
// renamed over path once on the disk, and a failure keeps the old file.
void WriteFormFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Lasts for the whole run, so a second save tries a new name. Together with the process id,
  // Form.dfm becomes for example Form.dfm.tmp1234-0.
  static unsigned counter = 0;
  const auto fail = [&](const std::string& why) {
    throw Vcl::EFCreateError("Cannot create file \"" + path + "\". " + why);
  };
  std::string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  // Repeats only when the name is already taken, up to attempt 100; any other error fails at once.
  // fail throws, so leaving the loop means the file is open.
  for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
    temp =
        path + ".tmp" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
    file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    // Read straight after the call, before building strings can change it.
    const DWORD error = ::GetLastError();
    if (file == INVALID_HANDLE_VALUE &&
        ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100))
      fail("The temporary file cannot be created (error " + std::to_string(error) + ")");
  }
  DWORD written = 0;
  // A short write counts as a failure, and the data is flushed to disk before the rename, so the
  // old file is given up only for a complete new one.
  const bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
      written == bytes.size() && ::FlushFileBuffers(file) != 0;
  // Saved before CloseHandle, which may overwrite it. The handle must be closed before the rename,
  // as the file was opened without sharing.
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!ok || !::MoveFileExA(temp.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // If the writing went well it was the rename that failed and its error is the current one;
    // otherwise the error saved above counts.
    const DWORD why = ok ? ::GetLastError() : error;
    ::DeleteFileA(temp.c_str());
    fail("Error " + std::to_string(why));
  }
}

}  // namespace

// The one state shared by all windows, built on first use.
TDesigner& App() {
  static TDesigner app;
  return app;
}

void ShowError(HWND owner, const std::string& what) {
  ::MessageBoxA(owner, what.c_str(), kTitle, MB_OK | MB_ICONERROR);
}

// Brings every view in line after an edit. Callers in the inspector run it after failed edits too.
void Changed() {
  SyncFormWindow();
  ReloadInspector();
  UpdateTitle();
  if (App().Form != nullptr) ::InvalidateRect(App().Form, nullptr, FALSE);
}

// Null selects the form itself. The title stays as it is, because selecting changes nothing in the
// design.
void Select(Vcl::TComponent* component) {
  App().Selected = component;
  ReloadInspector();
  if (App().Form != nullptr) ::InvalidateRect(App().Form, nullptr, FALSE);
}

// True means the caller may replace or close the design: nothing was changed, the changes were
// saved, or the user gave them up.
bool ConfirmDiscard() {
  TDesigner& app = App();
  if (!app.Design.HasForm() || !app.Design.Modified()) return true;
  const std::string name = app.FileName.empty()
                               ? app.Design.Form().GetName()
                               : std::filesystem::path(app.FileName).filename().string();
  const std::string question = "Save the changes to " + name + "?";
  switch (::MessageBoxA(app.Main, question.c_str(), kTitle, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      // A cancelled file dialog or a failed write gives false, so the caller stops and the changes
      // are not lost.
      return SaveForm(/*ask=*/false);
    case IDNO:
      return true;
    default:
      return false;
  }
}

bool NewForm() {
  if (!ConfirmDiscard()) return false;
  // The selected component goes away with the old form, so the pointer is dropped before the
  // design is replaced. OpenForm does the same.
  App().Selected = nullptr;
  StartNewForm();
  App().FileName.clear();
  Select(nullptr);
  Changed();
  return true;
}

bool OpenForm(const std::string& path) {
  TDesigner& app = App();
  try {
    std::vector<std::string> notes;
    // A form that cannot be shown is refused here, with the one designed kept, rather than
    // failing in every paint.
    app.Design.Load(path, &notes, [&](Vcl::TComponent& form) { CheckShowable(form, path); });
    app.Selected = nullptr;  // of the form just replaced
    app.FileName = path;
    // A binary form opened stays binary when saved.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> head(64);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    app.TextForm = !Vcl::IsBinaryForm(head);
  } catch (const std::exception& e) {
    ShowError(app.Main, e.what());
    if (!app.Design.HasForm()) StartNewForm();
    return false;
  }
  Select(nullptr);
  Changed();
  return true;
}

// Saves under the current name, or asks for one when told to or when there is none yet. False
// means that nothing was saved.
bool SaveForm(bool ask) {
  TDesigner& app = App();
  std::string path = app.FileName;
  if (ask || path.empty()) {
    char file[MAX_PATH] = {};
    const std::string suggested = app.Design.Form().GetName() + ".dfm";
    // Copies at most 259 characters, so the zeros already in the buffer end the text.
    suggested.copy(file, sizeof file - 1);
    ::OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = app.Main;
    ofn.lpstrFilter = "Text form (*.dfm)\0*.dfm\0Binary form (*.dfm)\0*.dfm\0";
    // Filter numbers start at 1. The filter chosen in the dialog decides the format, as both have
    // the same extension.
    ofn.nFilterIndex = app.TextForm ? 1 : 2;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = "Save the form";
    ofn.lpstrDefExt = "dfm";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!::GetSaveFileNameA(&ofn)) return false;
    path = file;
    app.TextForm = ofn.nFilterIndex != 2;
  }
  try {
    WriteFormFile(path, app.Design.Bytes(/*binary=*/!app.TextForm));
    // Reached only when the write did not throw, so a failed save leaves the form marked as
    // changed and, below, the old file name in place.
    app.Design.SetModified(false);
  } catch (const std::exception& e) {
    ShowError(app.Main, e.what());
    return false;
  }
  app.FileName = path;
  UpdateTitle();
  return true;
}

}  // namespace Tintsep::Designer

int main(int argc, char** argv) {
  using namespace Tintsep::Designer;
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  ::INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  std::vector<std::string> packages;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--package" && i + 1 < argc) {
      packages.emplace_back(argv[++i]);
    } else if (file.empty() && !a.starts_with("-")) {
      file = a;
    } else {
      ShowError(nullptr, "usage: designer [--package NAME]... [FORM]");
      return 2;
    }
  }
  Vcl::SetGraphicPixelLimit(kPixelLimit);
  TDesigner& app = App();
  RegisterMainWindow(instance);
  RegisterFormWindow(instance);
  RegisterInspector(instance);
  app.Main = CreateMainWindow(instance);
  for (const std::string& p : packages) {
    try {
      app.Design.LoadPackage(p);
    } catch (const std::exception& e) {
      ShowError(app.Main, e.what());
    }
  }
  RebuildPalette();
  app.Inspector = CreateInspector(instance, app.Main);
  app.Form = CreateFormWindow(instance, app.Main);
  std::error_code ignored;
  if (!file.empty() && std::filesystem::exists(file, ignored)) {
    OpenForm(file);
  } else {
    StartNewForm();
    app.FileName = file;
  }
  Select(nullptr);
  Changed();
  ::ShowWindow(app.Main, SW_SHOWNORMAL);
  ::ShowWindow(app.Inspector, SW_SHOWNOACTIVATE);
  ::ShowWindow(app.Form, SW_SHOWNOACTIVATE);

  ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'S', kCmdSave},
                  {FVIRTKEY | FCONTROL, 'O', kCmdOpen},
                  {FVIRTKEY | FCONTROL, 'N', kCmdNew}};
  const HACCEL accelerators = ::CreateAcceleratorTableA(keys, 3);
  MSG msg{};
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (::TranslateAcceleratorA(app.Main, accelerators, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  ::DestroyAcceleratorTable(accelerators);
  // The form's components are of the packages' classes: the design goes before the packages.
  return static_cast<int>(msg.wParam);
}
