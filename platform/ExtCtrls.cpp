/*
 * Implements the image control: the table of properties it publishes and the painting of its
 * picture onto a 24-bit canvas. A change of picture arrives through FPicture->OnChange in
 * PictureChanged, which fits the control to the picture when AutoSize is on and then asks for a
 * repaint. SetBounds applies the same AutoSize rule to sizes requested from outside. PaintTo walks
 * the canvas pixels and looks up the picture pixel that belongs to each, which is how stretching,
 * centring and transparency share one loop.
 */
#include "ExtCtrls.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "Menus.h"
#include "SysUtils.h"

namespace Vcl {

namespace {

using AlignAccess =
    TOrdAccess<TControl, TAlign, &TControl::GetAlign, &TControl::SetAlign, alNone, alClient>;
using AutoSizeAccess = TBoolAccess<TImage, &TImage::GetAutoSize, &TImage::SetAutoSize>;
using CenterAccess = TBoolAccess<TImage, &TImage::GetCenter, &TImage::SetCenter>;
using DragCursorAccess =
    TOrdAccess<TControl, TCursor, &TControl::GetDragCursor, &TControl::SetDragCursor,
               std::numeric_limits<TCursor>::min(), std::numeric_limits<TCursor>::max()>;
using DragModeAccess = TOrdAccess<TControl, TDragMode, &TControl::GetDragMode,
                                  &TControl::SetDragMode, dmManual, dmAutomatic>;
using EnabledAccess = TBoolAccess<TControl, &TControl::GetEnabled, &TControl::SetEnabled>;
using IncrementalDisplayAccess =
    TBoolAccess<TImage, &TImage::GetIncrementalDisplay, &TImage::SetIncrementalDisplay>;
using ParentShowHintAccess =
    TBoolAccess<TControl, &TControl::GetParentShowHint, &TControl::SetParentShowHint>;
using PictureAccess = TObjectAccess<TImage, TPicture, &TImage::GetPicture, &TImage::SetPicture>;
using PopupMenuAccess =
    TObjectAccess<TControl, TPopupMenu, &TControl::GetPopupMenu, &TControl::SetPopupMenu>;
using ShowHintAccess = TBoolAccess<TControl, &TControl::GetShowHint, &TControl::SetShowHint>;
using StretchAccess = TBoolAccess<TImage, &TImage::GetStretch, &TImage::SetStretch>;
using TransparentAccess = TBoolAccess<TImage, &TImage::GetTransparent, &TImage::SetTransparent>;
using VisibleAccess = TBoolAccess<TControl, &TControl::GetVisible, &TControl::SetVisible>;

using EnabledStored = TStoredAccess<TControl, &TControl::IsEnabledStored>;
using ShowHintStored = TStoredAccess<TControl, &TControl::IsShowHintStored>;
using VisibleStored = TStoredAccess<TControl, &TControl::IsVisibleStored>;
using OnClickStored = TStoredAccess<TControl, &TControl::IsOnClickStored>;

// Shortens the accessors for events whose handler is a TControl field. OnProgress is a field of
// TImage, so it names TEventAccess directly.
template <class F, F TControl::*Field>
using ControlEvent = TEventAccess<TControl, F, Field>;
using OnClickAccess = ControlEvent<TNotifyEvent, &TControl::OnClick>;
using OnDblClickAccess = ControlEvent<TNotifyEvent, &TControl::OnDblClick>;
using OnDragDropAccess = ControlEvent<TDragDropEvent, &TControl::OnDragDrop>;
using OnDragOverAccess = ControlEvent<TDragOverEvent, &TControl::OnDragOver>;
using OnEndDragAccess = ControlEvent<TEndDragEvent, &TControl::OnEndDrag>;
using OnMouseDownAccess = ControlEvent<TMouseEvent, &TControl::OnMouseDown>;
using OnMouseMoveAccess = ControlEvent<TMouseMoveEvent, &TControl::OnMouseMove>;
using OnMouseUpAccess = ControlEvent<TMouseEvent, &TControl::OnMouseUp>;
using OnProgressAccess = TEventAccess<TImage, TProgressEvent, &TImage::OnProgress>;
using OnStartDragAccess = ControlEvent<TStartDragEvent, &TControl::OnStartDrag>;

// Boolean properties also use the enumeration kind, so they are read and written through GetOrd
// and SetOrd.
constexpr TTypeKind kEnum = TTypeKind::tkEnumeration;
constexpr TTypeKind kMethod = TTypeKind::tkMethod;

// What the image control publishes; the events keep their handlers in like-named fields.
constexpr TPropInfo kImageProps[] = {
    {.Name = "Align",
     .TypeName = "TAlign",
     .Kind = kEnum,
     .ReaderName = "FAlign",
     .WriterName = "SetAlign",
     .Default = alNone,
     .GetOrd = AlignAccess::GetOrd,
     .SetOrd = AlignAccess::SetOrd},
    {.Name = "AutoSize",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "FAutoSize",
     .WriterName = "SetAutoSize",
     .Default = 0,
     .GetOrd = AutoSizeAccess::GetOrd,
     .SetOrd = AutoSizeAccess::SetOrd},
    {.Name = "Center",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "FCenter",
     .WriterName = "SetCenter",
     .Default = 0,
     .GetOrd = CenterAccess::GetOrd,
     .SetOrd = CenterAccess::SetOrd},
    {.Name = "DragCursor",
     .TypeName = "TCursor",
     .Kind = TTypeKind::tkInteger,
     .ReaderName = "FDragCursor",
     .WriterName = "FDragCursor",
     .Default = crDrag,
     .GetOrd = DragCursorAccess::GetOrd,
     .SetOrd = DragCursorAccess::SetOrd},
    {.Name = "DragMode",
     .TypeName = "TDragMode",
     .Kind = kEnum,
     .ReaderName = "FDragMode",
     .WriterName = "SetDragMode",
     .Default = dmManual,
     .GetOrd = DragModeAccess::GetOrd,
     .SetOrd = DragModeAccess::SetOrd},
    {.Name = "Enabled",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "GetEnabled",
     .WriterName = "SetEnabled",
     .Default = 1,
     .Stored = TStoredKind::Method,
     .StoredName = "IsEnabledStored",
     .GetOrd = EnabledAccess::GetOrd,
     .SetOrd = EnabledAccess::SetOrd,
     .IsStored = EnabledStored::IsStored},
    {.Name = "IncrementalDisplay",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "FIncrementalDisplay",
     .WriterName = "FIncrementalDisplay",
     .Default = 0,
     .GetOrd = IncrementalDisplayAccess::GetOrd,
     .SetOrd = IncrementalDisplayAccess::SetOrd},
    {.Name = "ParentShowHint",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "FParentShowHint",
     .WriterName = "SetParentShowHint",
     .Default = 1,
     .GetOrd = ParentShowHintAccess::GetOrd,
     .SetOrd = ParentShowHintAccess::SetOrd},
    {.Name = "Picture",
     .TypeName = "TPicture",
     .Kind = TTypeKind::tkClass,
     .ReaderName = "FPicture",
     .WriterName = "SetPicture",
     .GetObject = PictureAccess::GetObject,
     .SetObject = PictureAccess::SetObject},
    {.Name = "PopupMenu",
     .TypeName = "TPopupMenu",
     .Kind = TTypeKind::tkClass,
     .ReaderName = "FPopupMenu",
     .WriterName = "SetPopupMenu",
     .GetObject = PopupMenuAccess::GetObject,
     .SetObject = PopupMenuAccess::SetObject},
    {.Name = "ShowHint",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "FShowHint",
     .WriterName = "SetShowHint",
     .Stored = TStoredKind::Method,
     .StoredName = "IsShowHintStored",
     .GetOrd = ShowHintAccess::GetOrd,
     .SetOrd = ShowHintAccess::SetOrd,
     .IsStored = ShowHintStored::IsStored},
    {.Name = "Stretch",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "FStretch",
     .WriterName = "SetStretch",
     .Default = 0,
     .GetOrd = StretchAccess::GetOrd,
     .SetOrd = StretchAccess::SetOrd},
    {.Name = "Transparent",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "FTransparent",
     .WriterName = "SetTransparent",
     .Default = 0,
     .GetOrd = TransparentAccess::GetOrd,
     .SetOrd = TransparentAccess::SetOrd},
    {.Name = "Visible",
     .TypeName = "Boolean",
     .Kind = kEnum,
     .ReaderName = "FVisible",
     .WriterName = "SetVisible",
     .Default = 1,
     .Stored = TStoredKind::Method,
     .StoredName = "IsVisibleStored",
     .GetOrd = VisibleAccess::GetOrd,
     .SetOrd = VisibleAccess::SetOrd,
     .IsStored = VisibleStored::IsStored},
    {.Name = "OnClick",
     .TypeName = "TNotifyEvent",
     .Kind = kMethod,
     .ReaderName = "FOnClick",
     .WriterName = "FOnClick",
     .Stored = TStoredKind::Method,
     .StoredName = "IsOnClickStored",
     .GetMethod = OnClickAccess::GetMethod,
     .SetMethod = OnClickAccess::SetMethod,
     .IsStored = OnClickStored::IsStored},
    {.Name = "OnDblClick",
     .TypeName = "TNotifyEvent",
     .Kind = kMethod,
     .ReaderName = "FOnDblClick",
     .WriterName = "FOnDblClick",
     .GetMethod = OnDblClickAccess::GetMethod,
     .SetMethod = OnDblClickAccess::SetMethod},
    {.Name = "OnDragDrop",
     .TypeName = "TDragDropEvent",
     .Kind = kMethod,
     .ReaderName = "FOnDragDrop",
     .WriterName = "FOnDragDrop",
     .GetMethod = OnDragDropAccess::GetMethod,
     .SetMethod = OnDragDropAccess::SetMethod},
    {.Name = "OnDragOver",
     .TypeName = "TDragOverEvent",
     .Kind = kMethod,
     .ReaderName = "FOnDragOver",
     .WriterName = "FOnDragOver",
     .GetMethod = OnDragOverAccess::GetMethod,
     .SetMethod = OnDragOverAccess::SetMethod},
    {.Name = "OnEndDrag",
     .TypeName = "TEndDragEvent",
     .Kind = kMethod,
     .ReaderName = "FOnEndDrag",
     .WriterName = "FOnEndDrag",
     .GetMethod = OnEndDragAccess::GetMethod,
     .SetMethod = OnEndDragAccess::SetMethod},
    {.Name = "OnMouseDown",
     .TypeName = "TMouseEvent",
     .Kind = kMethod,
     .ReaderName = "FOnMouseDown",
     .WriterName = "FOnMouseDown",
     .GetMethod = OnMouseDownAccess::GetMethod,
     .SetMethod = OnMouseDownAccess::SetMethod},
    {.Name = "OnMouseMove",
     .TypeName = "TMouseMoveEvent",
     .Kind = kMethod,
     .ReaderName = "FOnMouseMove",
     .WriterName = "FOnMouseMove",
     .GetMethod = OnMouseMoveAccess::GetMethod,
     .SetMethod = OnMouseMoveAccess::SetMethod},
    {.Name = "OnMouseUp",
     .TypeName = "TMouseEvent",
     .Kind = kMethod,
     .ReaderName = "FOnMouseUp",
     .WriterName = "FOnMouseUp",
     .GetMethod = OnMouseUpAccess::GetMethod,
     .SetMethod = OnMouseUpAccess::SetMethod},
    {.Name = "OnProgress",
     .TypeName = "TProgressEvent",
     .Kind = kMethod,
     .ReaderName = "FOnProgress",
     .WriterName = "FOnProgress",
     .GetMethod = OnProgressAccess::GetMethod,
     .SetMethod = OnProgressAccess::SetMethod},
    {.Name = "OnStartDrag",
     .TypeName = "TStartDragEvent",
     .Kind = kMethod,
     .ReaderName = "FOnStartDrag",
     .WriterName = "FOnStartDrag",
     .GetMethod = OnStartDragAccess::GetMethod,
     .SetMethod = OnStartDragAccess::SetMethod},
};

}  // namespace

const TClassInfo& TImage::ClassInfo() {
  // Built on the first call, and the call to TGraphicControl::ClassInfo() builds the parent's
  // record first, so the result does not depend on the order in which static objects of different
  // sources are initialised. The table is referred to, not rebuilt, on later calls.
  static const TClassInfo info{
      .Name = "TImage",
      .Parent = &TGraphicControl::ClassInfo(),
      .Create = [](TComponent* owner) -> TComponent* { return new TImage(owner); },
      .Properties = kImageProps};
  return info;
}
const TClassInfo& TImage::ClassType() const { return ClassInfo(); }

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), FPicture(new TPicture) {
  // The host's image control starts at 105 x 105.
  TControl::SetBounds(GetLeft(), GetTop(), 105, 105);
  // The callback captures this as a plain pointer, so it must not outlive the control; the
  // destructor removes it.
  FPicture->OnChange = [this](TPicture*) { PictureChanged(); };
}

// Members are destroyed after this body has run. Removing the callback first keeps a late picture
// change from calling into a control that is already partly gone.
TImage::~TImage() { FPicture->OnChange = nullptr; }

// The control keeps its own TPicture and gives it the other picture's bitmap, so the OnChange
// callback set in the constructor stays attached. Replacing the FPicture object itself would lose
// AutoSize and repainting until the callback was set again.
void TImage::SetPicture(TPicture* value) {
  // Assigning the control's own picture is a no-op, so its bitmap is not handed back to itself.
  if (value == FPicture.get()) return;
  if (value != nullptr) {
    FPicture->SetBitmap(value->GetBitmap());
  } else {
    // Null means an empty picture. This bitmap lives only until the end of the block, so SetBitmap
    // must be finished with it when it returns.
    const TBitmap empty;
    FPicture->SetBitmap(&empty);
  }
}

void TImage::SetAutoSize(bool value) {
  // Stored before the call below, because PictureChanged and SetBounds both test the flag. Turning
  // AutoSize off leaves the control at its present size.
  FAutoSize = value;
  if (value) PictureChanged();
}

void TImage::PictureChanged() {
  // An empty picture keeps the current size, so clearing the picture does not collapse the control
  // to 0 x 0.
  if (FAutoSize && FPicture->GetWidth() > 0 && FPicture->GetHeight() > 0)
    SetBounds(GetLeft(), GetTop(), FPicture->GetWidth(), FPicture->GetHeight());
  // Needed even when the bounds stay the same, since a new picture of equal size still has other
  // pixels.
  Invalidate();
}

// With AutoSize on and a picture present, the requested width and height give way to the picture's
// while the position is kept. For a 64 x 48 picture, SetBounds(10, 20, 300, 300) ends as 10, 20,
// 64, 48.
void TImage::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                       std::int32_t AHeight) {
  if (FAutoSize && FPicture->GetWidth() > 0 && FPicture->GetHeight() > 0) {
    AWidth = FPicture->GetWidth();
    AHeight = FPicture->GetHeight();
  }
  TGraphicControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TImage::Progress(TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                      const TRect& R, const std::string& Msg) {
  if (OnProgress) OnProgress(this, Stage, PercentDone, RedrawNow, R, Msg);
}

// Paints into the canvas from its top left corner, whatever the control's Left and Top are. Pixels
// the picture does not cover, and those that match the transparent colour, keep what the canvas
// already held.
void TImage::PaintTo(TBitmap& canvas) {
  // The loop below writes three bytes per pixel straight into the canvas rows, so a format with
  // another pixel size would be written at the wrong offsets.
  if (canvas.GetPixelFormat() != pf24bit && canvas.GetPixelFormat() != pfDevice)
    throw EInvalidGraphicOperation(std::string(ClassName()) + " " + GetName() +
                                   ": the canvas must be a 24-bit bitmap");
  const std::int32_t cw = GetWidth();
  const std::int32_t ch = GetHeight();
  // w and h limit the drawing to the canvas, while cw and ch remain the basis for scaling and
  // centring. A control 200 wide on a canvas 150 wide is therefore cut off at the right, not
  // squeezed to fit.
  const std::int32_t w = std::min(cw, canvas.GetWidth());
  const std::int32_t h = std::min(ch, canvas.GetHeight());
  TBitmap* picture = FPicture->GetBitmap();
  // Past this point cw and ch are above zero, which the divisions below rely on, and there is a
  // last picture row to read.
  if (w <= 0 || h <= 0 || picture->Empty()) return;

  // Reads go through a 24-bit copy when the picture is stored otherwise.
  std::optional<TBitmap> copy;
  // May come to point into copy, which is therefore declared outside the block below and lives
  // until the painting is done.
  const TBitmap* source = picture;
  if (picture->GetPixelFormat() != pf24bit) {
    copy.emplace();
    // Converting the copy leaves the stored picture in its own format. The price is one conversion
    // per paint for a picture that is not 24-bit.
    copy->Assign(*picture);
    copy->SetPixelFormat(pf24bit);
    source = &*copy;
  }
  const std::int32_t pw = source->GetWidth();
  const std::int32_t ph = source->GetHeight();
  std::uint8_t transparent[3] = {};
  // The transparent colour is the leftmost pixel of the last row. It is taken from source, after
  // the conversion, so that it has the same three-byte form as the pixels it is compared with.
  if (FTransparent) std::memcpy(transparent, source->GetScanline(ph - 1), 3);
  // Stretching overrides centring. With cw 100, a picture 40 wide gives ox 30 and a margin on both
  // sides; one 160 wide gives ox -30, so drawing starts at picture column 30 and shows the middle.
  const std::int32_t ox = FCenter && !FStretch ? (cw - pw) / 2 : 0;
  const std::int32_t oy = FCenter && !FStretch ? (ch - ph) / 2 : 0;

  // Going over canvas pixels rather than picture pixels leaves no gaps when the picture is
  // enlarged.
  for (std::int32_t y = 0; y < h; ++y) {
    // Widened to 64 bits before multiplying, so large sizes cannot overflow. With ph 10 and ch 25,
    // rows 0 to 2 read picture row 0, row 3 reads row 1 and the last, 24, reads row 9. As y stays
    // below ch, a stretched sy stays below ph.
    const std::int64_t sy = FStretch ? std::int64_t{y} * ph / ch : std::int64_t{y} - oy;
    // Happens only without stretching, for canvas rows above or below the picture.
    if (sy < 0 || sy >= ph) continue;
    const std::uint8_t* src = source->GetScanline(static_cast<std::int32_t>(sy));
    std::uint8_t* dst = canvas.GetScanline(y);
    for (std::int32_t x = 0; x < w; ++x) {
      // The same mapping for columns: with pw 40 and cw 100, x 50 reads picture column 20.
      // Unstretched with ox 30, it reads column 20 as well, while x 10 gives -20 and is skipped.
      const std::int64_t sx = FStretch ? std::int64_t{x} * pw / cw : std::int64_t{x} - ox;
      if (sx < 0 || sx >= pw) continue;
      // Three bytes per pixel, so column 20 starts at byte 60 of the row.
      const std::uint8_t* px = src + 3 * sx;
      // The match is exact on all three bytes; a shade that differs by one is painted.
      if (FTransparent && std::memcmp(px, transparent, 3) == 0) continue;
      std::memcpy(dst + 3 * std::int64_t{x}, px, 3);
    }
  }
}

}  // namespace Vcl
