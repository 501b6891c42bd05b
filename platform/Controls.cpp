/*
 * Implements the base controls: position and size, the parent and child links, hint inheritance,
 * the popup menu reference, event dispatch and the lazily made window of a windowed control. A
 * parent link has two halves, FParent in the child and an entry in the parent's FControls, and
 * SetParent and the destructors change both together. The Left, Top, Width and Height setters all
 * pass through SetBounds. GetHandle makes windows from the outermost parent inwards, and
 * DestroyHandle takes them down from the children outwards.
 */
#include "Controls.h"

#include <algorithm>
#include <limits>

#include "Menus.h"

namespace Vcl {

namespace {

constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Binds a getter and setter pair to an Integer property that accepts the whole 32-bit range.
template <std::int32_t (TControl::*Get)() const, void (TControl::*Set)(std::int32_t)>
using IntAccess = TOrdAccess<TControl, std::int32_t, Get, Set, kIntMin, kIntMax>;

using LeftAccess = IntAccess<&TControl::GetLeft, &TControl::SetLeft>;
using TopAccess = IntAccess<&TControl::GetTop, &TControl::SetTop>;
using WidthAccess = IntAccess<&TControl::GetWidth, &TControl::SetWidth>;
using HeightAccess = IntAccess<&TControl::GetHeight, &TControl::SetHeight>;
using HintAccess = TStrAccess<TControl, &TControl::GetHint, &TControl::SetHint>;

constexpr TPropInfo kControlProps[] = {
    IntProp<LeftAccess>("Left", "Integer", "FLeft", "SetLeft"),
    IntProp<TopAccess>("Top", "Integer", "FTop", "SetTop"),
    IntProp<WidthAccess>("Width", "Integer", "FWidth", "SetWidth"),
    IntProp<HeightAccess>("Height", "Integer", "FHeight", "SetHeight"),
    StrProp<HintAccess>("Hint", "string", "FHint", "FHint"),
};

}  // namespace

// ---- TControl ------------------------------------------------------------------------------

VCL_IMPLEMENT_CLASS(TControl, TComponent, .Properties = kControlProps)

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

// Leaves the parent's list first, so that the parent keeps no pointer to a destroyed control.
TControl::~TControl() {
  if (FParent != nullptr) {
    auto& siblings = FParent->FControls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    FParent = nullptr;
  }
}

void TControl::SetLeft(std::int32_t value) { SetBounds(value, FTop, FWidth, FHeight); }
void TControl::SetTop(std::int32_t value) { SetBounds(FLeft, value, FWidth, FHeight); }
void TControl::SetWidth(std::int32_t value) { SetBounds(FLeft, FTop, value, FHeight); }
void TControl::SetHeight(std::int32_t value) { SetBounds(FLeft, FTop, FWidth, value); }

void TControl::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                         std::int32_t AHeight) {
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
}

// Relative to the control itself: at Left 40 with size 100 x 30 the result is {0, 0, 100, 30}.
TRect TControl::GetClientRect() const { return {0, 0, FWidth, FHeight}; }

// Checks first, then unlinks from the old parent and links to the new one; null just detaches the
// control.
void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  // Walks up from the new parent. If A holds B, A.SetParent(B) visits B, then A, and raises before
  // either link has changed. Without this check the parent chain could loop and GetHandle would
  // recurse without end.
  for (const TControl* p = parent; p != nullptr; p = p->FParent)
    if (p == this)
      throw EComponentError(std::string(ClassName()) + " " + GetName() +
                            ": a control cannot contain itself");
  if (FParent != nullptr) {
    auto& siblings = FParent->FControls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  FParent = parent;
  if (parent != nullptr) {
    parent->FControls.push_back(this);
    if (FParentShowHint) FShowHint = parent->GetShowHint();
  }
}

// An explicit value ends the inheritance, so a later SetParent does not overwrite it.
void TControl::SetShowHint(bool value) {
  FShowHint = value;
  FParentShowHint = false;
}

// Turning inheritance on takes the parent's value at once; turning it off keeps the current one.
void TControl::SetParentShowHint(bool value) {
  FParentShowHint = value;
  if (value && FParent != nullptr) FShowHint = FParent->GetShowHint();
}

void TControl::SetPopupMenu(TPopupMenu* value) {
  if (value == FPopupMenu) return;
  // Must come before the link is overwritten, since it needs the old menu.
  if (FPopupMenuLink != nullptr) RemoveFreeNotification(FPopupMenuLink);
  FPopupMenu = value;
  FPopupMenuLink = value;
  if (value != nullptr) FreeNotification(value);
}

// Clears both menu fields when the menu goes away, so that neither is left dangling. SetPopupMenu
// asked for this notice with FreeNotification.
void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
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
// Without a handler the drop is refused; with one, accept starts as true, so a handler that leaves
// it alone accepts.
bool TControl::DragOver(TObject* Source, int X, int Y, TDragState State) {
  bool accept = false;
  if (OnDragOver) {
    accept = true;
    OnDragOver(this, Source, X, Y, State, accept);
  }
  return accept;
}
void TControl::DoEndDrag(TObject* Target, int X, int Y) {
  if (OnEndDrag) OnEndDrag(this, Target, X, Y);
}
// Returns null unless the handler supplies a drag object.
TDragObject* TControl::DoStartDrag() {
  TDragObject* drag = nullptr;
  if (OnStartDrag) OnStartDrag(this, drag);
  return drag;
}

// ---- TWinControl ---------------------------------------------------------------------------

VCL_IMPLEMENT_CLASS(TWinControl, TControl)

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// The windows go while FControls still lists the children. The children are then detached, not
// deleted, and their cleared FParent keeps their own destructors away from this list.
TWinControl::~TWinControl() {
  DestroyHandle();
  for (TControl* child : FControls) child->FParent = nullptr;
  FControls.clear();
}

HWND TWinControl::GetHandle() {
  if (FHandle == nullptr)
    FHandle = CreateWindowHandle(GetParent() != nullptr ? GetParent()->GetHandle() : nullptr);
  return FHandle;
}

// Visits the children even when this control has no window. Resetting FHandle makes a second call
// harmless and lets GetHandle build the window again.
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
  // The window was made under the old parent's handle, so it is dropped here and made again by the
  // next GetHandle.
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

// Draws nothing by default and leaves the canvas as it was.
void TGraphicControl::PaintTo(TBitmap& canvas) { (void)canvas; }

}  // namespace Vcl
