/*
 * Keeps a tree of controls and ties it to bounds, windows and painting. A parent's FControls and
 * each child's FParent are two ends of one link, which SetParent and the destructors change
 * together; the link does not own the child. Windows are made late: GetHandle creates the parent's
 * window first, and DestroyHandle takes child windows down before their parent's. Painting enters
 * through the callback set in CreateParams, passes a bitmap copy of the window to PaintWindow, and
 * reaches each visible graphic child through PaintTo.
 */
#include "vcl/Controls.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vcl/Graphics.h"
#include "vcl/Menus.h"

namespace Vcl {

namespace {

// The property tables carry integers as int64, so these limits let CheckOrdRange refuse what the
// cast to int32 would change: 3000000000 raises EPropertyError instead of wrapping to a negative
// value.
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

template <std::int32_t (TControl::*Get)() const, void (TControl::*Set)(std::int32_t)>
using IntAccess = TOrdAccess<TControl, std::int32_t, Get, Set, kIntMin, kIntMax>;

using LeftAccess = IntAccess<&TControl::GetLeft, &TControl::SetLeft>;
using TopAccess = IntAccess<&TControl::GetTop, &TControl::SetTop>;
using WidthAccess = IntAccess<&TControl::GetWidth, &TControl::SetWidth>;
using HeightAccess = IntAccess<&TControl::GetHeight, &TControl::SetHeight>;
using HintAccess = TStrAccess<TControl, &TControl::GetHint, &TControl::SetHint>;

// Row y (0 at the top) of a window's paint buffer.
std::uint8_t* BufferRow(const TPaintBuffer& buffer, std::int32_t y) {
  // Rows lie bottom up in memory: in a buffer 100 high, row 0 starts 99 strides after Bits and row
  // 99 at Bits itself. y must be within 0..Height - 1.
  return buffer.Bits + static_cast<std::size_t>(buffer.Height - 1 - y) * buffer.Stride;
}

constexpr TPropInfo kControlProps[] = {
    IntProp<LeftAccess>("Left", "Integer", "FLeft", "SetLeft"),
    IntProp<TopAccess>("Top", "Integer", "FTop", "SetTop"),
    IntProp<WidthAccess>("Width", "Integer", "FWidth", "SetWidth"),
    IntProp<HeightAccess>("Height", "Integer", "FHeight", "SetHeight"),
    StrProp<HintAccess>("Hint", "string", "FHint", "FHint"),
};

// Drops control from its parent's list, looked for from the back: controls mostly leave in the
// reverse of the order they came in.
void DropSibling(std::vector<TControl*>& siblings, const TControl* control) {
  const auto it = std::find(siblings.rbegin(), siblings.rend(), control);
  // A reverse iterator's base() is the element after the one it names, hence the step: for b in
  // [a, b, c], it.base() is c and next(it).base() is b. A control not in the list changes nothing.
  if (it != siblings.rend()) siblings.erase(std::next(it).base());
}

}  // namespace

// ---- TControl ------------------------------------------------------------------------------

VCL_IMPLEMENT_CLASS(TControl, TComponent, .Properties = kControlProps)

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TComponent* TControl::GetParentComponent() const { return FParent; }

void TControl::SetParentComponent(TComponent* parent) {
  if (auto* container = dynamic_cast<TWinControl*>(parent)) SetParent(container);
}

TControl::~TControl() {
  if (FParent != nullptr) {
    DropSibling(FParent->FControls, this);
    FParent = nullptr;
  }
}

void TControl::SetLeft(std::int32_t value) { SetBounds(value, FTop, FWidth, FHeight); }
void TControl::SetTop(std::int32_t value) { SetBounds(FLeft, value, FWidth, FHeight); }
void TControl::SetWidth(std::int32_t value) { SetBounds(FLeft, FTop, value, FHeight); }
void TControl::SetHeight(std::int32_t value) { SetBounds(FLeft, FTop, FWidth, value); }

void TControl::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                         std::int32_t AHeight) {
  const bool changed = ALeft != FLeft || ATop != FTop || AWidth != FWidth || AHeight != FHeight;
  if (changed) Invalidate();  // where it was
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  if (changed) Invalidate();
}

// Asks for the parent's window, without a rectangle, and only if it already exists: a control
// still being set up must not cause a window to be made.
void TControl::Invalidate() {
  if (FParent != nullptr && FParent->HandleAllocated()) InvalidateWindow(FParent->FHandle);
}

TRect TControl::GetClientRect() const { return {0, 0, FWidth, FHeight}; }

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  // The walk up from the new parent runs before any link changes, so a refused move leaves the
  // links as they were.
  for (const TControl* p = parent; p != nullptr; p = p->FParent)
    if (p == this)
      throw EComponentError(std::string(ClassName()) + " " + GetName() +
                            ": a control cannot contain itself");
  if (FParent != nullptr) DropSibling(FParent->FControls, this);
  FParent = parent;
  if (parent != nullptr) {
    parent->FControls.push_back(this);
    // Written straight to the field, because SetShowHint would clear FParentShowHint and end the
    // inheritance.
    if (FParentShowHint) FShowHint = parent->GetShowHint();
  }
}

void TControl::SetShowHint(bool value) {
  FShowHint = value;
  FParentShowHint = false;
}

void TControl::SetParentShowHint(bool value) {
  FParentShowHint = value;
  if (value && FParent != nullptr) FShowHint = FParent->GetShowHint();
}

// The menu is not owned, so the control registers to hear of its end. The old registration goes
// first, and the early return keeps one menu from being registered twice.
void TControl::SetPopupMenu(TPopupMenu* value) {
  if (value == FPopupMenu) return;
  if (FPopupMenuLink != nullptr) RemoveFreeNotification(FPopupMenuLink);
  FPopupMenu = value;
  FPopupMenuLink = value;
  if (value != nullptr) FreeNotification(value);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Both pointers are cleared while the menu is going, so a later SetPopupMenu does not call
  // RemoveFreeNotification with a dead menu.
  if (operation == opRemove && FPopupMenuLink != nullptr && component == FPopupMenuLink) {
    FPopupMenu = nullptr;
    FPopupMenuLink = nullptr;
  }
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}
void TControl::MouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}
void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}
void TControl::DragDrop(TObject* Source, int X, int Y) {
  if (OnDragDrop) OnDragDrop(this, Source, X, Y);
}
bool TControl::DragOver(TObject* Source, int X, int Y, TDragState State) {
  bool accept = false;
  if (OnDragOver) {
    // With a handler the answer starts as yes and the handler may refuse; without one the drop is
    // refused.
    accept = true;
    OnDragOver(this, Source, X, Y, State, accept);
  }
  return accept;
}
void TControl::DoEndDrag(TObject* Target, int X, int Y) {
  if (OnEndDrag) OnEndDrag(this, Target, X, Y);
}
TDragObject* TControl::DoStartDrag() {
  TDragObject* drag = nullptr;
  if (OnStartDrag) OnStartDrag(this, drag);
  return drag;
}

// ---- TWinControl ---------------------------------------------------------------------------

VCL_IMPLEMENT_CLASS(TWinControl, TControl)

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // The windows go while the children are still linked, as DestroyHandle finds child windows
  // through FControls. Then each child's FParent is cleared, or its own destructor would reach
  // into this freed list.
  DestroyHandle();
  for (TControl* child : FControls) child->FParent = nullptr;
  FControls.clear();
}

HWND TWinControl::GetHandle() {
  if (FHandle == nullptr) FHandle = CreateWindowHandle(CreateParams());
  return FHandle;
}

TWindowParams TWinControl::CreateParams() {
  TWindowParams params;
  params.Parent = GetParent() != nullptr ? GetParent()->GetHandle() : nullptr;
  params.Left = GetLeft();
  params.Top = GetTop();
  params.Width = GetWidth();
  params.Height = GetHeight();
  // The callback holds a plain pointer to this control, so the window must not outlive it; the
  // destructor's DestroyHandle sees to that.
  params.Paint = [this](const TPaintBuffer& buffer) {
    // The window's rows, already in a bitmap's own layout, go through a canvas and back.
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(buffer.Width, buffer.Height);
    // Pixels only, without row padding: 5 pixels make 15 bytes. Copying the buffer in first keeps
    // the background wherever PaintWindow draws nothing.
    const std::size_t bytes = static_cast<std::size_t>(buffer.Width) * 3;
    for (std::int32_t y = 0; y < buffer.Height; ++y)
      std::memcpy(canvas.GetScanline(y), BufferRow(buffer, y), bytes);
    PaintWindow(canvas);
    for (std::int32_t y = 0; y < buffer.Height; ++y)
      std::memcpy(BufferRow(buffer, y), canvas.GetScanline(y), bytes);
  };
  return params;
}

void TWinControl::GetChildren(const std::function<void(TComponent*)>& proc,
                              const TComponent* root) const {
  // The root reports through TComponent; a container inside it passes on just those of its
  // controls that root owns.
  if (this == root) return TComponent::GetChildren(proc, root);
  for (TControl* control : FControls)
    if (control->GetOwner() == root) proc(control);
}

void TWinControl::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                            std::int32_t AHeight) {
  TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (FHandle != nullptr) SetWindowBounds(FHandle, ALeft, ATop, AWidth, AHeight);
}

void TWinControl::PaintWindow(TBitmap& canvas) {
  // List order is paint order, so a control added later covers an earlier one where they overlap.
  for (TControl* child : FControls) {
    auto* graphic = dynamic_cast<TGraphicControl*>(child);
    if (graphic == nullptr || !graphic->GetVisible()) continue;
    // The part of the canvas the control covers, handed to it at (0, 0) and put back.
    const std::int32_t left = std::max(graphic->GetLeft(), 0);
    const std::int32_t top = std::max(graphic->GetTop(), 0);
    const std::int64_t right = std::min<std::int64_t>(
        std::int64_t{graphic->GetLeft()} + graphic->GetWidth(), canvas.GetWidth());
    const std::int64_t bottom = std::min<std::int64_t>(
        std::int64_t{graphic->GetTop()} + graphic->GetHeight(), canvas.GetHeight());
    if (right <= left || bottom <= top) continue;
    // PaintTo wants the control's own (0, 0) at the canvas's; a control partly above or left of
    // the window still starts there.
    const std::int32_t dx = left - graphic->GetLeft();
    const std::int32_t dy = top - graphic->GetTop();
    // w and h run from the control's own corner. At Left -10 and Width 50 in a canvas 30 wide:
    // left 0, right 30, dx 10, w 40, so area columns 10..39 match canvas columns 0..29.
    const auto w = static_cast<std::int32_t>(right - graphic->GetLeft());
    const auto h = static_cast<std::int32_t>(bottom - graphic->GetTop());
    TBitmap area;
    area.SetPixelFormat(pf24bit);
    area.SetSize(w, h);
    // The background goes in first, so pixels that PaintTo skips, such as an image's transparent
    // ones, come back unchanged.
    for (std::int32_t y = dy; y < h; ++y)
      std::memcpy(area.GetScanline(y) + 3 * std::size_t(dx),
                  canvas.GetScanline(graphic->GetTop() + y) + 3 * std::size_t(left),
                  3 * std::size_t(w - dx));
    graphic->PaintTo(area);
    for (std::int32_t y = dy; y < h; ++y)
      std::memcpy(canvas.GetScanline(graphic->GetTop() + y) + 3 * std::size_t(left),
                  area.GetScanline(y) + 3 * std::size_t(dx), 3 * std::size_t(w - dx));
  }
}

void TWinControl::DestroyHandle() {
  for (TControl* child : FControls)
    if (auto* win = dynamic_cast<TWinControl*>(child)) win->DestroyHandle();
  if (FHandle != nullptr) {
    DestroyWindowHandle(FHandle);
    FHandle = nullptr;
  }
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == GetParent()) return;
  // The parent window is given at creation, so the handle is dropped here and GetHandle makes a
  // new one under the new parent.
  DestroyHandle();
  TControl::SetParent(parent);
}

TControl* TWinControl::GetControl(int index) const {
  if (index < 0 || index >= GetControlCount())
    throw EComponentError("Control index out of bounds (" + std::to_string(index) + " of " +
                          std::to_string(GetControlCount()) + ")");
  return FControls[static_cast<std::size_t>(index)];
}

// ---- TGraphicControl -----------------------------------------------------------------------

VCL_IMPLEMENT_CLASS(TGraphicControl, TControl)

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

// Draws nothing by itself; a descendant such as TImage supplies the drawing.
void TGraphicControl::PaintTo(TBitmap& canvas) { (void)canvas; }

}  // namespace Vcl
