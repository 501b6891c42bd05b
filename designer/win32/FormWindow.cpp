// The designed form's window: the form as it will look at run time (its controls paint themselves,
// pictures included), the selected component's handles, and the mouse: a click after a palette
// button places that component, a drag moves the component under the mouse, a drag of a handle
// sizes it, and sizing the window sizes the form's client area.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Designer.h"

namespace Tintsep::Designer {

namespace {

// Halved by integer division to 3: a hit counts up to 3 pixels either side of the centre, and the
// painted square runs from 3 before it to 3 after, its far edge excluded.
constexpr int kHandle = 6;  // a handle's side
// Creation and SyncFormWindow must use the same style, or the frame computed around the client
// area would not fit the window.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;

// What a drag does: nothing, move the control, or size it by one of the eight handles.
enum class TDrag { None, Move, Size };

// Bounds and Start stay fixed for the whole drag, so each mouse move is worked out afresh from
// them and no rounding or clamping adds up.
struct TDragState {
  TDrag Kind = TDrag::None;
  int Handle = 0;  // 0..7 clockwise from the top-left corner
  POINT Start{};
  Vcl::TRect Bounds{};  // the control's when the drag began
};

TDragState g_drag;
bool g_sizing = false;  // the user is sizing the window
// Posted to the form's window when painting failed: the failure is shown once, outside WM_PAINT.
constexpr UINT kPaintFailed = WM_APP + 1;
std::string g_paintError;  // not empty while painting fails

Vcl::TForm* DesignedForm() {
  return App().Design.HasForm() ? dynamic_cast<Vcl::TForm*>(&App().Design.Form()) : nullptr;
}

// Null when the form itself is selected (Selected is null) or the component is not a control; then
// there are no handles and nothing to drag.
Vcl::TControl* SelectedControl() { return dynamic_cast<Vcl::TControl*>(App().Selected); }

Vcl::TRect BoundsOf(const Vcl::TControl& c) {
  return {c.GetLeft(), c.GetTop(), c.GetLeft() + c.GetWidth(), c.GetTop() + c.GetHeight()};
}

// The centre of handle i of a rectangle.
POINT HandleAt(const Vcl::TRect& r, int i) {
  // A control at (16, 24) of 105 x 105 has Right 121 and Bottom 129, so its middle handles lie at
  // x 68 and y 76.
  const int mx = (r.Left + r.Right) / 2, my = (r.Top + r.Bottom) / 2;
  const POINT points[8] = {{r.Left, r.Top},     {mx, r.Top},    {r.Right, r.Top},   {r.Right, my},
                           {r.Right, r.Bottom}, {mx, r.Bottom}, {r.Left, r.Bottom}, {r.Left, my}};
  return points[i];
}

int HandleUnder(const Vcl::TRect& r, int x, int y) {
  // On a small control the handles overlap and the lowest index wins; at zero size all eight
  // coincide and the top-left one is taken.
  for (int i = 0; i < 8; ++i) {
    const POINT p = HandleAt(r, i);
    if (std::abs(x - p.x) <= kHandle / 2 && std::abs(y - p.y) <= kHandle / 2) return i;
  }
  return -1;
}

// The topmost control of the form under (x, y): the last one put on it.
Vcl::TControl* ControlUnder(int x, int y) {
  Vcl::TForm* form = DesignedForm();
  if (form == nullptr) return nullptr;
  for (int i = form->GetControlCount() - 1; i >= 0; --i) {
    Vcl::TControl* c = form->GetControl(i);
    const Vcl::TRect r = BoundsOf(*c);
    // Right and bottom edges are outside, so adjoining controls never both claim a pixel, and a
    // control of zero width or height cannot be hit here.
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return c;
  }
  return nullptr;
}

COLORREF ColorOf(Vcl::TColor color) {
  const auto value = static_cast<std::uint32_t>(color);
  // The high bit marks a system colour whose index is the low byte: 0x8000000F asks for index 15.
  // Otherwise the low 24 bits are already in COLORREF's order.
  return (value & 0x80000000u) != 0 ? ::GetSysColor(static_cast<int>(value & 0xFF))
                                    : static_cast<COLORREF>(value & 0xFFFFFF);
}

void Paint(HWND window) {
  PAINTSTRUCT ps{};
  const HDC dc = ::BeginPaint(window, &ps);
  RECT client{};
  ::GetClientRect(window, &client);
  const int w = client.right, h = client.bottom;
  Vcl::TForm* form = DesignedForm();
  if (w > 0 && h > 0) {
    Vcl::TBitmap canvas;
    canvas.SetPixelFormat(Vcl::pf24bit);
    canvas.SetSize(w, h);
    const COLORREF face = ColorOf(form != nullptr ? form->GetColor() : Vcl::clBtnFace);
    const COLORREF outside = ::GetSysColor(COLOR_APPWORKSPACE);
    const int cw = form != nullptr ? form->GetClientWidth() : w;
    const int ch = form != nullptr ? form->GetClientHeight() : h;
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = canvas.GetScanline(y);
      for (int x = 0; x < w; ++x) {
        const COLORREF c = x < cw && y < ch ? face : outside;
        row[3 * x] = GetBValue(c);
        row[3 * x + 1] = GetGValue(c);
        row[3 * x + 2] = GetRValue(c);
      }
    }
    // Nothing may leave a window procedure: the system's frames in between cannot pass it on.
    std::string failure;
    try {
      if (form != nullptr) form->PaintWindow(canvas);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure.empty()) {
      g_paintError.clear();
    } else if (g_paintError.empty()) {
      const std::string& file = App().FileName;
      g_paintError =
          (file.empty() ? "" : file + ": ") + form->GetName() + " cannot be shown: " + failure;
      ::PostMessageA(window, kPaintFailed, 0, 0);
    }
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
      std::memcpy(bits.data() + stride * static_cast<std::size_t>(y), canvas.GetScanline(y),
                  static_cast<std::size_t>(w) * 3);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                        static_cast<UINT>(h), bits.data(), &info, DIB_RGB_COLORS);
    if (const Vcl::TControl* c = SelectedControl()) {
      const Vcl::TRect r = BoundsOf(*c);
      for (int i = 0; i < 8; ++i) {
        const POINT p = HandleAt(r, i);
        RECT square{p.x - kHandle / 2, p.y - kHandle / 2, p.x + kHandle / 2, p.y + kHandle / 2};
        ::FillRect(dc, &square, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
      }
    }
  }
  ::EndPaint(window, &ps);
}

// Sets the properties a drag changed, through the design, so that they are what a script sets.
void Commit(Vcl::TControl& c, const Vcl::TRect& before) {
  const Vcl::TRect now = BoundsOf(c);
  // A click without movement ends here and leaves the design unchanged.
  if (now == before) return;
  const std::string name = c.GetName();
  // Back to where it was, then each value as the designer's own step.
  c.SetBounds(before.Left, before.Top, before.Right - before.Left, before.Bottom - before.Top);
  // Sizes are compared, not edges: moving from (16, 24) to (32, 56) shifts Right and Bottom too,
  // but sets just Left and Top. If a step throws, those before it stay and the rest are skipped.
  try {
    if (now.Left != before.Left) App().Design.Set(name, "Left", std::to_string(now.Left));
    if (now.Top != before.Top) App().Design.Set(name, "Top", std::to_string(now.Top));
    if (now.Right - now.Left != before.Right - before.Left)
      App().Design.Set(name, "Width", std::to_string(now.Right - now.Left));
    if (now.Bottom - now.Top != before.Bottom - before.Top)
      App().Design.Set(name, "Height", std::to_string(now.Bottom - now.Top));
  } catch (const std::exception& e) {
    ShowError(App().Form, e.what());
  }
  Changed();
}

void Place(int x, int y) {
  // Copied before the palette button is released, so the class name does not depend on what that
  // does to Placing.
  const std::string cls = App().Placing;
  ReleasePalette();
  try {
    Vcl::TComponent& added = App().Design.Add(cls);
    App().Design.Set(added.GetName(), "Left", std::to_string(x));
    App().Design.Set(added.GetName(), "Top", std::to_string(y));
    // Reached when adding and both positions succeeded; after a failure the previous selection
    // stays.
    App().Selected = &added;
  } catch (const std::exception& e) {
    ShowError(App().Form, e.what());
  }
  Changed();
}

void MouseDown(HWND window, int x, int y) {
  if (!App().Placing.empty()) {
    Place(x, y);
    return;
  }
  Vcl::TControl* selected = SelectedControl();
  // Handles are tried before controls, because they reach beyond the selected control's edges and
  // may lie over a neighbour.
  const int handle = selected != nullptr ? HandleUnder(BoundsOf(*selected), x, y) : -1;
  Vcl::TControl* target = handle >= 0 ? selected : ControlUnder(x, y);
  if (target != App().Selected) Select(target);
  if (target == nullptr) return;
  // The capture that follows keeps moves and the button's release coming when the mouse leaves the
  // window. Handle is -1 for a move and is not read then.
  g_drag = {handle >= 0 ? TDrag::Size : TDrag::Move, handle, {x, y}, BoundsOf(*target)};
  ::SetCapture(window);
}

void MouseMove(int x, int y) {
  Vcl::TControl* c = SelectedControl();
  if (g_drag.Kind == TDrag::None || c == nullptr) return;
  const int dx = x - g_drag.Start.x, dy = y - g_drag.Start.y;
  Vcl::TRect r = g_drag.Bounds;
  if (g_drag.Kind == TDrag::Move) {
    r = {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
  } else {
    const int h = g_drag.Handle;
    // Corner handles change two edges, middle ones a single edge. An edge stops at the opposite
    // one: with Left 16 and Right 121, dx 200 gives Left 121 and width 0, never a negative width.
    if (h == 0 || h == 6 || h == 7) r.Left = std::min(r.Left + dx, r.Right);
    if (h == 2 || h == 3 || h == 4) r.Right = std::max(r.Right + dx, r.Left);
    if (h == 0 || h == 1 || h == 2) r.Top = std::min(r.Top + dy, r.Bottom);
    if (h == 4 || h == 5 || h == 6) r.Bottom = std::max(r.Bottom + dy, r.Top);
  }
  // A preview that bypasses the design; Commit turns the final bounds into property steps when the
  // button is released.
  c->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  ::InvalidateRect(App().Form, nullptr, FALSE);
}

void MouseUp(int x, int y) {
  if (g_drag.Kind == TDrag::None) return;
  MouseMove(x, y);
  // The drag is cleared before Commit, whose error box handles messages: a mouse move arriving
  // then must not go on dragging.
  const TDragState drag = g_drag;
  g_drag = {};
  ::ReleaseCapture();
  if (Vcl::TControl* c = SelectedControl()) Commit(*c, drag.Bounds);
}

LPCSTR CursorAt(int x, int y) {
  const Vcl::TControl* c = SelectedControl();
  const int handle = c != nullptr ? HandleUnder(BoundsOf(*c), x, y) : -1;
  static const LPCSTR kCursors[8] = {IDC_SIZENWSE, IDC_SIZENS, IDC_SIZENESW, IDC_SIZEWE,
                                     IDC_SIZENWSE, IDC_SIZENS, IDC_SIZENESW, IDC_SIZEWE};
  if (handle >= 0) return kCursors[handle];
  return App().Placing.empty() ? IDC_ARROW : IDC_CROSS;
}

// After the user sized the window: the form's client area is the window's.
void ClientSized(HWND window) {
  Vcl::TForm* form = DesignedForm();
  RECT client{};
  ::GetClientRect(window, &client);
  if (form == nullptr) return;
  try {
    // Leaving the size-move loop also follows a plain move of the window, so a dimension that did
    // not change is not set.
    if (client.right != form->GetClientWidth())
      App().Design.Set(form->GetName(), "ClientWidth", std::to_string(client.right));
    if (client.bottom != form->GetClientHeight())
      App().Design.Set(form->GetName(), "ClientHeight", std::to_string(client.bottom));
  } catch (const std::exception& e) {
    ShowError(window, e.what());
  }
  Changed();
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_LBUTTONDOWN:
      MouseDown(window, x, y);
      return 0;
    case WM_MOUSEMOVE:
      if (g_drag.Kind != TDrag::None) MouseMove(x, y);
      ::SetCursor(::LoadCursorA(nullptr, CursorAt(x, y)));
      return 0;
    case WM_LBUTTONUP:
      MouseUp(x, y);
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTCLIENT) return TRUE;  // WM_MOUSEMOVE sets it
      break;
    case WM_ENTERSIZEMOVE:
      g_sizing = true;
      break;
    case WM_EXITSIZEMOVE:
      g_sizing = false;
      ClientSized(window);
      break;
    case WM_SIZE:
      ::InvalidateRect(window, nullptr, FALSE);
      break;
    case kPaintFailed:
      if (!g_paintError.empty()) ShowError(window, g_paintError);
      return 0;
    case WM_CLOSE:
      return 0;  // the form stays while it is designed; the main window closes the designer
    default:
      break;
  }
  return ::DefWindowProcA(window, message, wp, lp);
}

}  // namespace

void RegisterFormWindow(HINSTANCE instance) {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &FormProc;
  wc.hInstance = instance;
  // With a class cursor, Windows would restore it at each mouse move and fight the one set in
  // WM_MOUSEMOVE.
  wc.hCursor = nullptr;
  wc.lpszClassName = kFormClass;
  ::RegisterClassA(&wc);
}

HWND CreateFormWindow(HINSTANCE instance, HWND owner) {
  // Created hidden, as the style lacks WS_VISIBLE; the 200 x 200 size holds until SyncFormWindow
  // fits the window to a form. Being owned, it stays above its owner and is destroyed with it.
  return ::CreateWindowExA(0, kFormClass, "", kStyle, 280, 120, 200, 200, owner, nullptr, instance,
                           nullptr);
}

void CheckShowable(Vcl::TComponent& form, const std::string& where) {
  std::vector<Vcl::TGraphicControl*> controls;
  if (auto* graphic = dynamic_cast<Vcl::TGraphicControl*>(&form)) controls.push_back(graphic);
  if (auto* parent = dynamic_cast<Vcl::TWinControl*>(&form)) {
    for (int i = 0; i < parent->GetControlCount(); ++i)
      if (auto* graphic = dynamic_cast<Vcl::TGraphicControl*>(parent->GetControl(i)))
        controls.push_back(graphic);
  }
  // What a control costs to draw is its picture's, whatever part of it the window shows: one
  // pixel of each control is enough.
  Vcl::TBitmap canvas;
  canvas.SetPixelFormat(Vcl::pf24bit);
  canvas.SetSize(1, 1);
  for (Vcl::TGraphicControl* control : controls) {
    if (!control->GetVisible() || control->GetWidth() < 1 || control->GetHeight() < 1) continue;
    const std::string what = where + ": " + control->GetName() + " (" +
                             std::string(control->ClassName()) + ") cannot be shown: ";
    try {
      control->PaintTo(canvas);
    } catch (const Vcl::EOutOfResources& e) {
      throw Vcl::EOutOfResources(what + e.Message());
    } catch (const Vcl::Exception& e) {
      throw Vcl::Exception(what + e.Message());
    } catch (const std::bad_alloc&) {
      throw Vcl::EOutOfResources(what + "out of memory");
    }
  }
}

void SyncFormWindow() {
  const HWND window = App().Form;
  Vcl::TForm* form = DesignedForm();
  if (window == nullptr || form == nullptr || g_sizing) return;
  const std::string caption =
      form->GetCaption().empty() ? form->GetName() : form->GetName() + ": " + form->GetCaption();
  ::SetWindowTextA(window, caption.c_str());
  // Starts as the wanted client area and is grown by the frame and title bar. Resizing from code
  // sends WM_SIZE but not WM_EXITSIZEMOVE, so it does not come back through ClientSized.
  RECT r{0, 0, form->GetClientWidth(), form->GetClientHeight()};
  ::AdjustWindowRectEx(&r, kStyle, FALSE, 0);
  ::SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace Tintsep::Designer
