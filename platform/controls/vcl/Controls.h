#pragma once
// Controls: position and size, visibility, hints, alignment, dragging, and the input events.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Windows.h"

namespace Vcl {

class TBitmap;
class TPopupMenu;
class TWinControl;

// A point in pixels.
struct TPoint {
  // Its column and row.
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A rectangle in pixels; Right and Bottom are one past the last column and row.
struct TRect {
  // The first column and row, and the column and row just past the last.
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// Where a control places itself in its parent. Stored and streamed; the stand-in lays nothing out.
enum TAlign : int { alNone = 0, alTop, alBottom, alLeft, alRight, alClient };

// A mouse cursor: the platform's standard cursors are negative.
using TCursor = std::int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;

// The standard cursors by the names forms give them.
inline constexpr TIdentEntry kCursorIdents[] = {
    {0, "crDefault"},     {-1, "crNone"},     {-2, "crArrow"},      {-3, "crCross"},
    {-4, "crIBeam"},      {-6, "crSizeNESW"}, {-7, "crSizeNS"},     {-8, "crSizeNWSE"},
    {-9, "crSizeWE"},     {-10, "crUpArrow"}, {-11, "crHourGlass"}, {-12, "crDrag"},
    {-13, "crNoDrop"},    {-14, "crHSplit"},  {-15, "crVSplit"},    {-16, "crMultiDrag"},
    {-17, "crSQLWait"},   {-18, "crNo"},      {-19, "crAppStart"},  {-20, "crHelp"},
    {-21, "crHandPoint"}, {-22, "crSizeAll"}};

// Whether a control starts dragging on its own when pressed.
enum TDragMode : int { dmManual = 0, dmAutomatic };
// Where a drag over a control is.
enum TDragState : int { dsDragEnter = 0, dsDragLeave, dsDragMove };
// Which mouse button an event is about.
enum TMouseButton : int { mbLeft = 0, mbRight, mbMiddle };

// The keys and buttons held down during an input event, as a set of bits.
using TShiftState = std::uint8_t;
constexpr TShiftState ssShift = 1 << 0;
constexpr TShiftState ssAlt = 1 << 1;
constexpr TShiftState ssCtrl = 1 << 2;
constexpr TShiftState ssLeft = 1 << 3;
constexpr TShiftState ssRight = 1 << 4;
constexpr TShiftState ssMiddle = 1 << 5;
constexpr TShiftState ssDouble = 1 << 6;

// Where a picture that is drawn as it loads has got to.
enum TProgressStage : int { psStarting = 0, psRunning, psEnding };

// What is being dragged, when a drag starts with one.
class TDragObject : public TObject {};

// The handlers of the input events; Sender is the control the event is about.
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y,
                                          TDragState State, bool& Accept)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TStartDragEvent = std::function<void(TObject* Sender, TDragObject*& DragObject)>;
// PercentDone is 0..100; R is the part of the picture that changed.
using TProgressEvent =
    std::function<void(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone,
                       bool RedrawNow, const TRect& R, const std::string& Msg)>;

// A visible element of a form: a rectangle in its parent, in pixels.
class TControl : public TComponent {
 public:
  // Creates the control, visible and enabled, without a parent, owned by AOwner when not null.
  explicit TControl(TComponent* AOwner);
  ~TControl() override;  // leaves its parent

  VCL_DECLARE_CLASS();

  // Left and Top: the control's position in its parent, in pixels.
  std::int32_t GetLeft() const { return FLeft; }
  std::int32_t GetTop() const { return FTop; }
  // Width and height in pixels; may be set to 0 or less (the control then covers nothing).
  std::int32_t GetWidth() const { return FWidth; }
  std::int32_t GetHeight() const { return FHeight; }
  // Set one coordinate or dimension, through SetBounds.
  void SetLeft(std::int32_t value);
  void SetTop(std::int32_t value);
  void SetWidth(std::int32_t value);
  void SetHeight(std::int32_t value);
  // Moves and sizes the control in one step; every change of position or size comes here.
  virtual void SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                         std::int32_t AHeight);
  // Returns the control's own area: (0, 0, Width, Height).
  TRect GetClientRect() const;

  // The windowed control that contains this one; null when none. Setting it moves the control.
  TWinControl* GetParent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);
  // A form nests a control in its parent.
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;

  // Visible and Enabled: whether the control is shown and takes input; kept and streamed.
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool value) { FVisible = value; }
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }

  // Hint: the text shown over the control; ShowHint: whether it is shown.
  const std::string& GetHint() const { return FHint; }
  void SetHint(const std::string& value) { FHint = value; }
  bool GetShowHint() const { return FShowHint; }
  // Sets ShowHint and stops taking it from the parent.
  void SetShowHint(bool value);
  // ParentShowHint: whether ShowHint comes from the parent.
  bool GetParentShowHint() const { return FParentShowHint; }
  // Takes ShowHint from the parent (now and whenever the parent is set) when true.
  void SetParentShowHint(bool value);

  // Align, DragCursor and DragMode; kept and streamed.
  TAlign GetAlign() const { return FAlign; }
  void SetAlign(TAlign value) { FAlign = value; }
  TCursor GetDragCursor() const { return FDragCursor; }
  void SetDragCursor(TCursor value) { FDragCursor = value; }
  TDragMode GetDragMode() const { return FDragMode; }
  void SetDragMode(TDragMode value) { FDragMode = value; }

  // Asks the parent's window, when it has one, to paint again.
  void Invalidate();

  // The menu shown on a right click; cleared when the menu is freed.
  TPopupMenu* GetPopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* value);

  // Stored rules. No property is ever linked to an action here, so Enabled, Visible and OnClick are
  // always stored; ShowHint is stored unless it comes from the parent.
  bool IsEnabledStored() const { return true; }
  bool IsShowHintStored() const { return !FParentShowHint; }
  bool IsVisibleStored() const { return true; }
  bool IsOnClickStored() const { return true; }

  // The control's published events, streamed with it by the names of their handlers and called by
  // the methods below.
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TDragDropEvent OnDragDrop;
  TDragOverEvent OnDragOver;
  TEndDragEvent OnEndDrag;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TStartDragEvent OnStartDrag;

  // Deliver input as the window system would; each calls its event when one is assigned.
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void DragDrop(TObject* Source, int X, int Y);
  // Returns whether the control accepts the drop; false when OnDragOver is not assigned.
  virtual bool DragOver(TObject* Source, int X, int Y, TDragState State);
  virtual void DoEndDrag(TObject* Target, int X, int Y);
  // Returns the drag object the handler supplied, or null.
  virtual TDragObject* DoStartDrag();

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TWinControl;

  std::int32_t FLeft = 0;
  std::int32_t FTop = 0;
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  TWinControl* FParent = nullptr;
  bool FVisible = true;
  bool FEnabled = true;
  std::string FHint;
  bool FShowHint = false;
  bool FParentShowHint = true;
  TAlign FAlign = alNone;
  TCursor FDragCursor = crDrag;
  TDragMode FDragMode = dmManual;
  TPopupMenu* FPopupMenu = nullptr;
  // The menu as a component, kept from when it was alive: a menu being freed is told apart by it
  // without converting a pointer to an object already half destroyed.
  TComponent* FPopupMenuLink = nullptr;
};

// A control with a window of its own, which can contain other controls.
class TWinControl : public TControl {
 public:
  // Creates the control without a window (it is made on first use), owned by AOwner when not null.
  explicit TWinControl(TComponent* AOwner);
  // Detaches the contained controls (without freeing them) and destroys the window.
  ~TWinControl() override;

  VCL_DECLARE_CLASS();

  // Returns the control's window, created on first use (as a child of the parent's window when
  // the control has a parent); never null.
  HWND GetHandle();
  bool HandleAllocated() const { return FHandle != nullptr; }
  // Destroys the window, if any, and those of the contained windowed controls; GetHandle makes a
  // new one.
  void DestroyHandle();

  // Parenting again recreates the window under the new parent on next use.
  void SetParent(TWinControl* parent) override;
  // Moves the window too, once there is one.
  void SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                 std::int32_t AHeight) override;

  // Draws the contained graphic controls that are visible into canvas, the window's client area
  // (at (0, 0)), each through its PaintTo at its own position; what lies outside a control
  // stays as it is. The window paints itself with this whenever the system asks.
  virtual void PaintWindow(TBitmap& canvas);

  // A form nests under a windowed control the controls of the form it contains, in the order
  // they were put in it.
  void GetChildren(const std::function<void(TComponent*)>& proc,
                   const TComponent* root) const override;

  // Returns how many controls the control contains.
  int GetControlCount() const { return static_cast<int>(FControls.size()); }
  // Returns a contained control (0 = first inserted); raises EComponentError outside.
  TControl* GetControl(int index) const;

 private:
  friend class TControl;

  HWND FHandle = nullptr;
  std::vector<TControl*> FControls;

 protected:
  // What the window is made with; a derived class adds its caption.
  virtual TWindowParams CreateParams();
};

// A control without a window of its own, drawn on its parent's.
class TGraphicControl : public TControl {
 public:
  // Creates the control, owned by AOwner when not null.
  explicit TGraphicControl(TComponent* AOwner);

  VCL_DECLARE_CLASS();

  // Draws what the control shows into canvas, a 24-bit bitmap with the control's area at (0, 0);
  // this class draws nothing.
  virtual void PaintTo(TBitmap& canvas);
};

}  // namespace Vcl
