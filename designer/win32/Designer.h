#pragma once
// designer.exe: a visual form designer over TFormDesign, in plain Win32. Three windows, one window
// class each: the main window (menu and component palette), the designed form, the object
// inspector. They share one TDesigner, the application's state.

#include <memory>
#include <string>

#include "FormDesign.h"
// The library's headers before windows.h, whose macros (DEFAULT_CHARSET) would change them.
#include "vcl/Classes.h"
#include "vcl/Controls.h"
#include "vcl/FormFormats.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Palette.h"
#include "vcl/TypInfo.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <commdlg.h>
#undef RegisterClass  // windows.h's macro, not the library's function

namespace Tintsep::Designer {

// Menu commands.
enum : int {
  kCmdNew = 100,
  kCmdOpen,
  kCmdSave,
  kCmdSaveAs,
  kCmdTextForm,
  kCmdExit,
  kCmdPackage,
};

// Window class names, which tests find the windows by.
inline constexpr const char* kMainClass = "TDesignerMain";
inline constexpr const char* kPageClass = "TDesignerPalettePage";
inline constexpr const char* kFormClass = "TDesignerForm";
inline constexpr const char* kInspectorClass = "TDesignerInspector";

struct TDesigner {
  TFormDesign Design;
  std::string FileName;  // where Save writes; empty: Save asks
  bool TextForm = true;  // saved as text, or as binary
  std::string Placing;   // the class whose palette button is down; empty: the arrow
  Vcl::TComponent* Selected = nullptr;
  HWND Main = nullptr;
  HWND Form = nullptr;
  HWND Inspector = nullptr;
};

TDesigner& App();

// Reports a failure to the user in a box owned by owner.
void ShowError(HWND owner, const std::string& what);
// After any change of the design: the windows show it again.
void Changed();
// Selects a component (null: the form) and shows it in the inspector and with handles.
void Select(Vcl::TComponent* component);
// Starts a new form, or opens one; false when the user kept the old one or it failed.
bool NewForm();
bool OpenForm(const std::string& path);
// Saves to FileName (asking for one when there is none, or always with ask); false when not saved.
bool SaveForm(bool ask);
// Asks whether to save unsaved changes; false when the user cancels.
bool ConfirmDiscard();

void RegisterMainWindow(HINSTANCE instance);
HWND CreateMainWindow(HINSTANCE instance);
// Fills the palette from the registered pages again, after a package was loaded.
void RebuildPalette();
// Releases the palette button that was down (after a component was placed).
void ReleasePalette();
void UpdateTitle();

void RegisterFormWindow(HINSTANCE instance);
HWND CreateFormWindow(HINSTANCE instance, HWND owner);
// Gives the form's window the form's client size and caption.
void SyncFormWindow();
// Draws each control of form (a control: that one) off the screen as the form's window would, so
// that what cannot be shown is refused where it is opened or loaded, not when it is painted;
// raises the library's exception naming where (the file) and the control.
void CheckShowable(Vcl::TComponent& form, const std::string& where);

void RegisterInspector(HINSTANCE instance);
HWND CreateInspector(HINSTANCE instance, HWND owner);
// Lists the selected component's published properties again.
void ReloadInspector();

}  // namespace Tintsep::Designer
