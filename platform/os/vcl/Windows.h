#pragma once
// The one seam to the windowing system: message boxes, window handles, modules and their
// resources. Everything above it (controls, packages, the palette) calls only these functions, so
// that a Win32 build can back them with the real API.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Vcl {

struct HWND__;
using HWND = HWND__*;  // a window; null = none
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;  // a loaded module; null = none
// A module as its units know it: the same handle.
using HINSTANCE = HMODULE;
struct HRSRC__;
using HRSRC = HRSRC__*;  // a resource found in a module
// The system's integer types, by their Windows names.
using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;

// ---- Message boxes -------------------------------------------------------------------------

// The buttons MessageBoxA shows (its type), and the buttons it returns.
constexpr UINT MB_OK = 0;
constexpr UINT MB_OKCANCEL = 1;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Answers a message box as the user would: returns the button chosen (IDOK, IDCANCEL, ...), or 0
// when no box could be shown.
using TMessageBoxHandler = std::function<int(HWND parent, const std::string& text,
                                             const std::string& caption, UINT style)>;

// Installs the host's answerer (a terminal prompt, a test script) and returns the previous one;
// an empty handler uninstalls. Thread-safe.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

// Shows a modal box and returns the button chosen. The installed answerer answers; without one the
// system's own box is shown (user32's on Windows), and where there is none the box fails (0).
// Boxes from several threads are shown one at a time.
int MessageBoxA(HWND parent, const char* text, const char* caption, UINT style);

// ---- Window handles ------------------------------------------------------------------------

// A window's client area while it paints: 24-bit rows (blue, green, red), bottom row first as a
// device-independent bitmap stores them, each Stride bytes (a multiple of 4).
struct TPaintBuffer {
  // The client area's size in pixels, the bytes from one row to the next, and the bottom row.
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::size_t Stride = 0;
  std::uint8_t* Bits = nullptr;
};

// The frames a top-level window can have, as the host's forms name their border styles.
enum class TFrameStyle : int { None, Single, Sizeable, Dialog, ToolWindow, SizeToolWin };

// How far a window reaches beyond its client area on each side, in pixels.
struct TFrameSize {
  // The frame's width on the left, its height at the top (the caption included), on the right and
  // at the bottom.
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
};

// Returns the frame of a top-level window of the style: the system's metrics on Windows
// (AdjustWindowRectEx). Where there is no window system, those of the host's usual desktop at 96
// dots per inch: a 4-pixel sizing border or a 3-pixel fixed one, under a 19-pixel caption (16 for a
// tool window), so that a form's outer size is what the host's designer gives it.
TFrameSize GetWindowFrame(TFrameStyle style);

// What a windowed control asks of its window.
struct TWindowParams {
  HWND Parent = nullptr;                      // null: a top-level window (hidden until shown)
  TFrameStyle Frame = TFrameStyle::Sizeable;  // a top-level window's; Width and Height include it
  // The window's position in its parent (or on the screen) and size in pixels, and the caption of
  // a top-level window.
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::string Caption;
  // Draws the client area into buffer, of the window's size and filled with the window's colour.
  // Called whenever the system asks the window to paint; may be empty.
  std::function<void(const TPaintBuffer& buffer)> Paint;
};

// Creates a top-level or child window for a windowed control; never returns null (raises
// EOutOfResources when the system refuses).
HWND CreateWindowHandle(const TWindowParams& params);
// Creates a window with default parameters under parent, as CreateWindowHandle(params) does.
inline HWND CreateWindowHandle(HWND parent) {
  TWindowParams params;
  params.Parent = parent;
  return CreateWindowHandle(params);
}
// Destroys a window made by CreateWindowHandle; null is ignored.
void DestroyWindowHandle(HWND window);
// True while the window exists.
bool IsWindow(HWND window);
// Shows or hides a window.
void ShowWindowHandle(HWND window, bool show);
// Moves and sizes a window (a child's position is in its parent's client area).
void SetWindowBounds(HWND window, std::int32_t left, std::int32_t top, std::int32_t width,
                     std::int32_t height);
// Asks for the whole window to be painted again.
void InvalidateWindow(HWND window);
// Handles the messages waiting for this thread's windows (painting, among others), then returns.
void ProcessMessages();

// ---- Modules and resources -----------------------------------------------------------------

// Standard resource types, as MAKEINTRESOURCE values.
constexpr std::uint16_t RT_ICON = 3;
constexpr std::uint16_t RT_BITMAP = 2;
constexpr std::uint16_t RT_RCDATA = 10;
constexpr std::uint16_t RT_GROUP_ICON = 14;
constexpr std::uint16_t RT_VERSION = 16;

// A resource type or name: a string, or a number (MAKEINTRESOURCE).
struct TResName {
  std::string Text;  // used when Id == 0
  // The number, when not 0.
  std::uint16_t Id = 0;
  // A name, or a number: either converts, as the Windows calls take both.
  TResName(const char* text) : Text(text) {}
  TResName(std::string text) : Text(std::move(text)) {}
  TResName(std::uint16_t id) : Id(id) {}
};

// Loads a module by file name (searched beside the executable, beside this library, then the
// library path; a name with a '/' is a path); returns null on failure, with the reason in
// GetLastErrorText().
HMODULE LoadLibraryA(const char* fileName);
BOOL FreeLibrary(HMODULE module);
void* GetProcAddress(HMODULE module, const char* name);
// Returns the full path of a loaded module.
std::string GetModuleFileNameA(HMODULE module);
// Returns the reason the last failing call on this thread failed.
std::string GetLastErrorText();

// Finds a resource by name and type in a module's resources; null when there is none.
HRSRC FindResourceA(HMODULE module, const TResName& name, const TResName& type);
// Returns the resource's bytes, valid while the module is loaded.
const void* LockResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);

}  // namespace Vcl
