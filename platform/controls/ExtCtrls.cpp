/*
 * Implements an image control that draws its picture on a 24-bit canvas, and the property table
 * through which it is streamed and edited. A change in the picture arrives through OnChange and
 * runs PictureChanged, which fits an auto-sized control to the picture and asks for a repaint. The
 * parent window later calls PaintTo, which stretches, centres or clips the picture over what the
 * canvas already holds. SetBounds applies the auto size as well, so a requested size does not
 * override it while there is a picture.
 */
#include "vcl/ExtCtrls.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "vcl/Menus.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"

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

// The handler fields belong to TControl, so the accessors name that class although the image
// control publishes them.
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

// An alignment added after alClient needs an entry here and also a new upper bound in AlignAccess,
// whose range check would otherwise raise EPropertyError for it.
constexpr TIdentEntry kAlignIdents[] = {{alNone, "alNone"},     {alTop, "alTop"},
                                        {alBottom, "alBottom"}, {alLeft, "alLeft"},
                                        {alRight, "alRight"},   {alClient, "alClient"}};
constexpr TIdentEntry kDragModeIdents[] = {{dmManual, "dmManual"}, {dmAutomatic, "dmAutomatic"}};

// What the image control publishes; the events keep their handlers in like-named fields.
constexpr TPropInfo kImageProps[] = {
    EnumProp<AlignAccess>("Align", "TAlign", "FAlign", "SetAlign", alNone, kAlignIdents),
    BoolProp<AutoSizeAccess>("AutoSize", "FAutoSize", "SetAutoSize", 0),
    BoolProp<CenterAccess>("Center", "FCenter", "SetCenter", 0),
    IntProp<DragCursorAccess>("DragCursor", "TCursor", "FDragCursor", "FDragCursor", crDrag,
                              kCursorIdents),
    EnumProp<DragModeAccess>("DragMode", "TDragMode", "FDragMode", "SetDragMode", dmManual,
                             kDragModeIdents),
    StoredBy<EnabledStored>(BoolProp<EnabledAccess>("Enabled", "GetEnabled", "SetEnabled", 1),
                            "IsEnabledStored"),
    BoolProp<IncrementalDisplayAccess>("IncrementalDisplay", "FIncrementalDisplay",
                                       "FIncrementalDisplay", 0),
    BoolProp<ParentShowHintAccess>("ParentShowHint", "FParentShowHint", "SetParentShowHint", 1),
    ObjProp<PictureAccess>("Picture", "TPicture", "FPicture", "SetPicture"),
    ObjProp<PopupMenuAccess>("PopupMenu", "TPopupMenu", "FPopupMenu", "SetPopupMenu"),
    StoredBy<ShowHintStored>(BoolProp<ShowHintAccess>("ShowHint", "FShowHint", "SetShowHint"),
                             "IsShowHintStored"),
    BoolProp<StretchAccess>("Stretch", "FStretch", "SetStretch", 0),
    BoolProp<TransparentAccess>("Transparent", "FTransparent", "SetTransparent", 0),
    StoredBy<VisibleStored>(BoolProp<VisibleAccess>("Visible", "FVisible", "SetVisible", 1),
                            "IsVisibleStored"),
    StoredBy<OnClickStored>(EventProp<OnClickAccess>("OnClick", "TNotifyEvent", "FOnClick"),
                            "IsOnClickStored"),
    EventProp<OnDblClickAccess>("OnDblClick", "TNotifyEvent", "FOnDblClick"),
    EventProp<OnDragDropAccess>("OnDragDrop", "TDragDropEvent", "FOnDragDrop"),
    EventProp<OnDragOverAccess>("OnDragOver", "TDragOverEvent", "FOnDragOver"),
    EventProp<OnEndDragAccess>("OnEndDrag", "TEndDragEvent", "FOnEndDrag"),
    EventProp<OnMouseDownAccess>("OnMouseDown", "TMouseEvent", "FOnMouseDown"),
    EventProp<OnMouseMoveAccess>("OnMouseMove", "TMouseMoveEvent", "FOnMouseMove"),
    EventProp<OnMouseUpAccess>("OnMouseUp", "TMouseEvent", "FOnMouseUp"),
    EventProp<OnProgressAccess>("OnProgress", "TProgressEvent", "FOnProgress"),
    EventProp<OnStartDragAccess>("OnStartDrag", "TStartDragEvent", "FOnStartDrag"),
};

}  // namespace

// The base named here decides the streaming order: GetPropList puts TControl's Left, Top, Width,
// Height and Hint ahead of kImageProps.
VCL_IMPLEMENT_CLASS(TImage, TGraphicControl, .Properties = kImageProps)

namespace {
// Known to every form from the start, as the host's own units register their classes.
[[maybe_unused]] const bool kRegistered = (RegisterClass(TImage::ClassInfo()), true);
}  // namespace

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), FPicture(new TPicture) {
  // The host's image control starts at 105 x 105.
  TControl::SetBounds(GetLeft(), GetTop(), 105, 105);
  FPicture->OnChange = [this](TPicture*) { PictureChanged(); };
}

// The handler holds a plain pointer to this control. It is cleared first, so that a change raised
// while the picture is being destroyed cannot call PictureChanged on a half-destroyed control.
TImage::~TImage() { FPicture->OnChange = nullptr; }

// The control keeps its own TPicture and takes only the bitmap from value, so the OnChange handler
// stays connected. Null clears the image by way of an empty bitmap; passing the control's own
// picture does nothing.
void TImage::SetPicture(TPicture* value) {
  if (value == FPicture.get()) return;
  if (value != nullptr) {
    FPicture->SetBitmap(value->GetBitmap());
  } else {
    const TBitmap empty;
    FPicture->SetBitmap(&empty);
  }
}

// Switching on fits the control to its picture at once; switching off leaves the size as it is.
void TImage::SetAutoSize(bool value) {
  FAutoSize = value;
  if (value) PictureChanged();
}

void TImage::PictureChanged() {
  if (FAutoSize && FPicture->GetWidth() > 0 && FPicture->GetHeight() > 0)
    SetBounds(GetLeft(), GetTop(), FPicture->GetWidth(), FPicture->GetHeight());
  // Needed even after SetBounds: a new picture of the same size changes no bounds, and
  // TControl::SetBounds then asks for no repaint.
  Invalidate();
}

void TImage::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                       std::int32_t AHeight) {
  // The position is still the caller's: with a 40 by 30 picture, SetBounds(5, 5, 200, 200) gives
  // 40 by 30 at (5, 5). An empty picture leaves the requested size in force.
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

void TImage::PaintTo(TBitmap& canvas) {
  if (canvas.GetPixelFormat() != pf24bit && canvas.GetPixelFormat() != pfDevice)
    throw EInvalidGraphicOperation(std::string(ClassName()) + " " + GetName() +
                                   ": the canvas must be a 24-bit bitmap");
  // cw and ch, the control's full size, set the scale and the centring; w and h only limit the
  // loops. A canvas cut short by the window edge therefore crops the picture instead of squeezing
  // it.
  const std::int32_t cw = GetWidth();
  const std::int32_t ch = GetHeight();
  const std::int32_t w = std::min(cw, canvas.GetWidth());
  const std::int32_t h = std::min(ch, canvas.GetHeight());
  TBitmap* picture = FPicture->GetBitmap();
  // Past this point cw and ch are above zero, which the divisions below depend on, and the picture
  // has a last row to read.
  if (w <= 0 || h <= 0 || picture->Empty()) return;

  // Reads go through a 24-bit copy when the picture is stored otherwise.
  std::optional<TBitmap> copy;
  const TBitmap* source = picture;
  // The conversion is done on a copy, since changing the picture itself would alter the user's
  // image. The copy is declared outside this block because source points to it until the loops
  // end.
  if (picture->GetPixelFormat() != pf24bit) {
    copy.emplace();
    copy->Assign(*picture);
    copy->SetPixelFormat(pf24bit);
    source = &*copy;
  }
  const std::int32_t pw = source->GetWidth();
  const std::int32_t ph = source->GetHeight();
  std::uint8_t transparent[3] = {};
  // The transparent colour is that of the picture's bottom-left pixel.
  if (FTransparent) std::memcpy(transparent, source->GetScanline(ph - 1), 3);
  // Stretching overrides centring. A control 105 wide centres a picture 45 wide at 30; one 205
  // wide gets -50, so its middle shows and canvas column 0 reads picture column 50.
  const std::int32_t ox = FCenter && !FStretch ? (cw - pw) / 2 : 0;
  const std::int32_t oy = FCenter && !FStretch ? (ch - ph) / 2 : 0;

  for (std::int32_t y = 0; y < h; ++y) {
    // Stretching picks one source row without blending: from 50 rows to 100, y 99 reads row 49.
    // The product is taken in 64 bits so that large sizes do not overflow. Unstretched with oy 30,
    // y 10 gives -20 and the canvas row stays as it was.
    const std::int64_t sy = FStretch ? std::int64_t{y} * ph / ch : std::int64_t{y} - oy;
    if (sy < 0 || sy >= ph) continue;
    const std::uint8_t* src = source->GetScanline(static_cast<std::int32_t>(sy));
    std::uint8_t* dst = canvas.GetScanline(y);
    for (std::int32_t x = 0; x < w; ++x) {
      const std::int64_t sx = FStretch ? std::int64_t{x} * pw / cw : std::int64_t{x} - ox;
      if (sx < 0 || sx >= pw) continue;
      const std::uint8_t* px = src + 3 * sx;
      // All three bytes must match; a skipped pixel leaves the background that PaintWindow copied
      // in.
      if (FTransparent && std::memcmp(px, transparent, 3) == 0) continue;
      std::memcpy(dst + 3 * std::int64_t{x}, px, 3);
    }
  }
}

}  // namespace Vcl
