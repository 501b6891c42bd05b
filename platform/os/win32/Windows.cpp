// Windows and message boxes over user32 and gdi32: every windowed control has a real window,
// painted on WM_PAINT from the bitmap its control draws.

#include "vcl/Windows.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "internal/System.h"
#include "vcl/SysUtils.h"

// The system's header last: its macros would rename the library's own declarations.
#include "Win32.h"

namespace Vcl {

namespace {

constexpr const char* kWindowClass = "TintsepWindow";

// What a window keeps of its control; owned by the window, freed when it goes.
struct TWindowState {
  // Empty when the control draws nothing itself; WM_PAINT and WM_ERASEBKGND then go to
  // DefWindowProcA, which uses the class brush.
  std::function<void(const TPaintBuffer& buffer)> Paint;
};

// Draws the client area into a bitmap in memory and copies it to the window in one step, so
// half-drawn content is not seen. The caller must have checked that state.Paint is not empty, as
// calling an empty std::function throws.
void PaintWindow(::HWND window, const TWindowState& state) {
  ::PAINTSTRUCT ps{};
  // BeginPaint also marks the window as painted. It must run, paired with EndPaint, even for an
  // empty client area, or Windows would keep sending WM_PAINT.
  const ::HDC dc = ::BeginPaint(window, &ps);
  ::RECT client{};
  ::GetClientRect(window, &client);
  const std::int32_t w = client.right - client.left;
  const std::int32_t h = client.bottom - client.top;
  if (dc != nullptr && w > 0 && h > 0) {
    // Rows are padded to a multiple of 4 bytes, as a bitmap requires: a width of 5 gives (15 + 3)
    // / 4 * 4 = 16, a width of 4 stays at 12.
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(h));
    const ::COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    const std::uint8_t bgr[3] = {GetBValue(face), GetGValue(face), GetRValue(face)};
    for (std::int32_t y = 0; y < h; ++y) {
      std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * stride;
      for (std::int32_t x = 0; x < w; ++x) std::memcpy(row + 3 * x, bgr, 3);
    }
    state.Paint(TPaintBuffer{w, h, stride, bits.data()});
    ::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A positive height means the bottom row comes first, the order TPaintBuffer promises to
    // Paint.
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, static_cast<::DWORD>(w), static_cast<::DWORD>(h), 0, 0, 0,
                        static_cast<::UINT>(h), bits.data(), &info, DIB_RGB_COLORS);
  }
  ::EndPaint(window, &ps);
}

::LRESULT CALLBACK WindowProc(::HWND window, ::UINT message, ::WPARAM wp, ::LPARAM lp) {
  // Null before WM_NCCREATE has stored it, since some messages arrive earlier, and again after
  // WM_NCDESTROY; hence the null tests below.
  auto* state = reinterpret_cast<TWindowState*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    // lpCreateParams is the last argument CreateWindowHandle gave to CreateWindowExA. The message
    // still goes on to DefWindowProcA, whose nonzero answer lets the creation continue.
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const ::CREATESTRUCTA*>(lp);
      ::SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<::LONG_PTR>(create->lpCreateParams));
      break;
    }
    // The last message a window gets, also when it goes along with its parent, so the state is
    // freed here and not in DestroyWindowHandle.
    case WM_NCDESTROY:
      ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      delete state;
      break;
    case WM_ERASEBKGND:
      if (state != nullptr && state->Paint) return 1;  // painting covers the whole client area
      break;
    case WM_PAINT:
      if (state != nullptr && state->Paint) {
        PaintWindow(window, *state);
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wp, lp);
}

::ATOM RegisterWindowClass() {
  // Registered once, on the first window, even with several threads; the result is kept, a 0 for
  // failure included.
  static const ::ATOM atom = [] {
    ::WNDCLASSA wc{};
    // A change of size repaints the whole window, not just the uncovered strip.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &WindowProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    // Windows takes a system colour as a class brush when its index is raised by 1.
    wc.hbrBackground = reinterpret_cast<::HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassA(&wc);
  }();
  return atom;
}

::HWND Native(HWND window) { return reinterpret_cast<::HWND>(window); }

// The window styles of a top-level window with the frame: style, then extended style.
std::pair<::DWORD, ::DWORD> FrameStyles(TFrameStyle frame) {
  // WS_CLIPCHILDREN matters here: PaintWindow covers the whole client area and would otherwise
  // draw over the child windows.
  constexpr ::DWORD caption = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  switch (frame) {
    case TFrameStyle::None:
      return {WS_POPUP | WS_CLIPCHILDREN, 0};
    case TFrameStyle::Single:
      return {caption | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0};
    case TFrameStyle::Dialog:
      return {caption, WS_EX_DLGMODALFRAME};
    case TFrameStyle::ToolWindow:
      return {caption, WS_EX_TOOLWINDOW};
    case TFrameStyle::SizeToolWin:
      return {caption | WS_THICKFRAME, WS_EX_TOOLWINDOW};
    case TFrameStyle::Sizeable:
      break;
  }
  return {WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0};
}

}  // namespace

int SystemMessageBox(HWND parent, const char* text, const char* caption, UINT style) {
  return ::MessageBoxA(Native(parent), text, caption, style);
}

HWND CreateWindowHandle(const TWindowParams& params) {
  if (RegisterWindowClass() == 0)
    throw EOutOfResources("Cannot register the window class: " + Win32::LastErrorText());
  // A child is visible at once and its Frame is ignored. The styles from FrameStyles lack
  // WS_VISIBLE, so a top-level window stays hidden until ShowWindowHandle.
  const bool child = params.Parent != nullptr;
  const auto [style, exStyle] =
      child ? std::pair<::DWORD, ::DWORD>(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                          0)
            : FrameStyles(params.Frame);
  auto state = std::make_unique<TWindowState>();
  state->Paint = params.Paint;
  const ::HWND window = ::CreateWindowExA(
      exStyle, kWindowClass, params.Caption.c_str(), style, params.Left, params.Top, params.Width,
      params.Height, Native(params.Parent), nullptr, ::GetModuleHandleA(nullptr), state.get());
  if (window == nullptr) throw EOutOfResources("Cannot create a window: " + Win32::LastErrorText());
  static_cast<void>(state.release());  // the window owns it now
  return reinterpret_cast<HWND>(window);
}

TFrameSize GetWindowFrame(TFrameStyle style) {
  const auto [windowStyle, exStyle] = FrameStyles(style);
  ::RECT r{0, 0, 0, 0};
  ::AdjustWindowRectEx(&r, windowStyle, FALSE, exStyle);
  // The empty rectangle grows outwards, so left and top come back negative: {-4, -23, 4, 4}
  // becomes a frame of 4, 23, 4 and 4.
  return {-r.left, -r.top, r.right, r.bottom};
}

void DestroyWindowHandle(HWND window) {
  // DestroyWindow works only on the thread that created the window.
  if (window != nullptr) ::DestroyWindow(Native(window));
}

bool IsWindow(HWND window) { return window != nullptr && ::IsWindow(Native(window)) != 0; }

void ShowWindowHandle(HWND window, bool show) {
  ::ShowWindow(Native(window), show ? SW_SHOWNORMAL : SW_HIDE);
  // Paints now, without waiting for the next ProcessMessages.
  if (show) ::UpdateWindow(Native(window));
}

void SetWindowBounds(HWND window, std::int32_t left, std::int32_t top, std::int32_t width,
                     std::int32_t height) {
  ::SetWindowPos(Native(window), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// FALSE asks for no erasing, as PaintWindow fills the background itself.
void InvalidateWindow(HWND window) { ::InvalidateRect(Native(window), nullptr, FALSE); }

void ProcessMessages() {
  ::MSG msg{};
  // The null window takes in all windows of this thread; the loop ends when the queue is empty and
  // does not wait.
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

}  // namespace Vcl
