#include "Dvcmyk.h"

#include <functional>
#include <string>

#include "DvcmykRows.h"
#include "SeparationPass.h"
#include "vcl/Controls.h"
#include "vcl/Palette.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"
#include "vcl/TypInfo.h"
#include "vcl/Windows.h"

namespace Dvcmyk {

using Vcl::TBitmap;

namespace {

constexpr int kInks = 4;
// Indexed by ink number like FPlateNotices, so the order has to stay that of the ink constants;
// Convert takes the name in its error message from here.
constexpr const char* kPlateNames[kInks] = {"CBitMap", "MBitMap", "YBitMap", "KBitMap"};

// Rows of a bitmap through GetScanline; the bitmap is looked up at every call, so the picture's
// bitmap is asked for anew at every row.
class BitmapRows final : public Separation::RowSource {
 public:
  // The function must return a bitmap whenever a row or a size is asked for, as the calls below
  // use its result without a null check.
  explicit BitmapRows(std::function<TBitmap*()> bitmap) : bitmap_(std::move(bitmap)) {}
  std::int32_t RowCount() override { return bitmap_()->GetHeight(); }
  std::int32_t PixelsPerRow() override { return bitmap_()->GetWidth(); }
  std::uint8_t* RowAddress(std::int32_t i) override { return bitmap_()->GetScanline(i); }

 private:
  std::function<TBitmap*()> bitmap_;
};

using CAccess =
    Vcl::TObjectAccess<TDvCMYKImage, TBitmap, &TDvCMYKImage::GetCBitMap, &TDvCMYKImage::SetCBitMap>;
using MAccess =
    Vcl::TObjectAccess<TDvCMYKImage, TBitmap, &TDvCMYKImage::GetMBitMap, &TDvCMYKImage::SetMBitMap>;
using YAccess =
    Vcl::TObjectAccess<TDvCMYKImage, TBitmap, &TDvCMYKImage::GetYBitMap, &TDvCMYKImage::SetYBitMap>;
using KAccess =
    Vcl::TObjectAccess<TDvCMYKImage, TBitmap, &TDvCMYKImage::GetKBitMap, &TDvCMYKImage::SetKBitMap>;

template <class A>
constexpr Vcl::TPropInfo Plate(std::string_view name, std::string_view reader,
                               std::string_view writer) {
  return Vcl::ObjProp<A>(name, "TBitmap", reader, writer);
}

// Declares a base property again: the base's type and accessors, this class's declared default
// and stored rule.
Vcl::TPropInfo Redeclare(std::string_view name, std::optional<std::int64_t> declaredDefault,
                         Vcl::TStoredKind stored = Vcl::TStoredKind::Always) {
  // Searches TImage's class info rather than this class's own, whose table is still being built
  // when this runs.
  const Vcl::TPropInfo* base = Vcl::GetPropInfo(Vcl::TImage::ClassInfo(), name);
  if (base == nullptr)
    throw Vcl::EPropertyError("TDvCMYKImage: TImage has no property " + std::string(name));
  Vcl::TPropInfo prop = *base;
  prop.Default = declaredDefault;
  prop.Stored = stored;
  // With Method the base's stored function and its name stay in the copy, as for Visible. With any
  // other rule both are cleared, so that no leftover function contradicts the new rule.
  if (stored != Vcl::TStoredKind::Method) {
    prop.StoredName = {};
    prop.IsStored = nullptr;
  }
  return prop;
}

// A local static, built at the first call and kept until the program ends, so pointers to its
// entries stay valid. The four plates come first and the redeclared properties start at index 4;
// the tests rely on this order.
const std::array<Vcl::TPropInfo, 28>& Properties() {
  using Vcl::TStoredKind;
  static const std::array<Vcl::TPropInfo, 28> props = {
      Plate<CAccess>("CBitMap", "FCPlate", "SetCBitMap"),
      Plate<MAccess>("MBitMap", "FMPlate", "SetMBitMap"),
      Plate<YAccess>("YBitMap", "FYPlate", "SetYBitMap"),
      Plate<KAccess>("KBitMap", "FKPlate", "SetKBitMap"),
      Redeclare("Align", Vcl::alNone),
      Redeclare("AutoSize", 0),
      Redeclare("Center", 0),
      Redeclare("DragCursor", Vcl::crDrag),
      Redeclare("DragMode", Vcl::dmManual),
      Redeclare("Enabled", 1, TStoredKind::Method),
      Redeclare("IncrementalDisplay", 0),
      Redeclare("ParentShowHint", 1),
      Redeclare("Picture", std::nullopt),
      Redeclare("PopupMenu", std::nullopt),
      Redeclare("ShowHint", std::nullopt, TStoredKind::Method),
      Redeclare("Stretch", 0),
      Redeclare("Transparent", 0),
      Redeclare("Visible", 1, TStoredKind::Method),
      Redeclare("OnClick", std::nullopt, TStoredKind::Method),
      Redeclare("OnDblClick", std::nullopt),
      Redeclare("OnDragDrop", std::nullopt),
      Redeclare("OnDragOver", std::nullopt),
      Redeclare("OnEndDrag", std::nullopt),
      Redeclare("OnMouseDown", std::nullopt),
      Redeclare("OnMouseMove", std::nullopt),
      Redeclare("OnMouseUp", std::nullopt),
      Redeclare("OnProgress", std::nullopt),
      Redeclare("OnStartDrag", std::nullopt),
  };
  return props;
}

}  // namespace

VCL_IMPLEMENT_CLASS(TDvCMYKImage, Vcl::TImage, .Properties = Properties())

TDvCMYKImage::TDvCMYKImage(Vcl::TComponent* AOwner) : Vcl::TImage(AOwner) {}

// Removes the callbacks that capture this object; a plate freed later would otherwise call into a
// destroyed control.
TDvCMYKImage::~TDvCMYKImage() {
  for (int ink = 0; ink < kInks; ++ink) UnlistenPlate(ink);
}

// Returns a reference, so the same lookup serves reading and rebinding. The loops from 0 to kInks
// - 1 rely on the ink constants being 0 to 3; a number that is none of the first three inks
// selects the black plate.
TBitmap*& TDvCMYKImage::PlateField(int ink) {
  switch (ink) {
    case Separation::kCyan:
      return FCPlate;
    case Separation::kMagenta:
      return FMPlate;
    case Separation::kYellow:
      return FYPlate;
    default:
      return FKPlate;
  }
}

// Must run while the field still points at the bitmap that issued the token, which is why
// BindPlate calls it before storing the new pointer. With no token held it does nothing more than
// reset an empty optional.
void TDvCMYKImage::UnlistenPlate(int ink) {
  auto& notice = FPlateNotices[static_cast<std::size_t>(ink)];
  TBitmap* plate = PlateField(ink);
  if (notice && plate != nullptr) plate->RemoveFreeNotification(*notice);
  notice.reset();
}

void TDvCMYKImage::BindPlate(int ink, TBitmap* Value) {
  UnlistenPlate(ink);
  // Stored before the bitmap is reshaped: if a size below is refused with an exception, the plate
  // stays bound with the steps done so far.
  PlateField(ink) = Value;
  if (Value == nullptr) return;
  // A freed plate becomes unbound instead of dangling.
  FPlateNotices[static_cast<std::size_t>(ink)] = Value->AddFreeNotification([this, ink](TBitmap*) {
    // Clears this ink alone. A bitmap bound as two plates has two tokens, and each callback
    // empties its own field. The token is dropped too, so UnlistenPlate won't use it on a freed
    // bitmap.
    PlateField(ink) = nullptr;
    FPlateNotices[static_cast<std::size_t>(ink)].reset();
  });
  Value->SetPixelFormat(Vcl::pf24bit);
  // Height goes before width, so a plate too large for memory fails at the width with its new
  // height already set.
  Value->SetHeight(GetHeight());
  Value->SetWidth(GetWidth());
}

void TDvCMYKImage::SetCBitMap(TBitmap* Value) { BindPlate(Separation::kCyan, Value); }
void TDvCMYKImage::SetMBitMap(TBitmap* Value) { BindPlate(Separation::kMagenta, Value); }
void TDvCMYKImage::SetYBitMap(TBitmap* Value) { BindPlate(Separation::kYellow, Value); }
void TDvCMYKImage::SetKBitMap(TBitmap* Value) { BindPlate(Separation::kBlack, Value); }

bool TDvCMYKImage::Set24BitColor() {
  TBitmap* picture = GetPicture()->GetBitmap();
  if (picture->GetPixelFormat() == Vcl::pf24bit) return true;
  Vcl::HWND parent = nullptr;
  // An owner that is no windowed control, or no owner at all, leaves the parent null and the box
  // without a parent window.
  if (auto* owner = dynamic_cast<Vcl::TWinControl*>(GetOwner())) parent = owner->GetHandle();
  // Comparing with IDOK alone makes Cancel, closing the box and the 0 of a failed call all count
  // as refusal.
  if (Vcl::MessageBoxA(parent, "The Imge will convert to \"24 bit color\" format", "Convert",
                       Vcl::MB_OKCANCEL) != Vcl::IDOK)
    return false;
  picture->SetPixelFormat(Vcl::pf24bit);
  return true;
}

namespace {

// Convert's work, the pass leaving its last rows in the given cursors and, when finished is not
// null, opening the rows every bound plate holds after every bandRows rows and after the last.
void RunConvert(TDvCMYKImage& image, std::uint8_t** sourceRow,
                const std::array<std::uint8_t**, kInks>& plateRows,
                Separation::FinishedRows* finished, std::int32_t bandRows) {
  if (image.GetPicture()->GetBitmap()->GetPixelFormat() != Vcl::pf24bit && !image.Set24BitColor())
    return;
  const std::array<TBitmap*, kInks> bound = {image.GetCBitMap(), image.GetMBitMap(),
                                             image.GetYBitMap(), image.GetKBitMap()};
  // A plate made narrower since binding would be written past its rows' ends.
  for (int ink = 0; ink < kInks; ++ink) {
    const TBitmap* plate = bound[static_cast<std::size_t>(ink)];
    if (plate != nullptr && plate->GetPixelFormat() != Vcl::pf24bit)
      throw Vcl::EInvalidGraphicOperation(
          std::string(image.ClassName()) + (image.GetName().empty() ? "" : " " + image.GetName()) +
          ": " + kPlateNames[ink] + " is no longer a 24-bit bitmap");
  }

  BitmapRows source([&image] { return image.GetPicture()->GetBitmap(); });
  std::array<std::optional<BitmapRows>, kInks> plates;
  Separation::PassRecord record;
  record.Source = &source;
  for (std::size_t ink = 0; ink < kInks; ++ink) {
    TBitmap* plate = bound[ink];
    if (plate == nullptr) continue;
    plates[ink].emplace([plate] { return plate; });
    record.Plates[ink] = &*plates[ink];
  }
  record.Width = image.GetWidth();
  record.Height = image.GetHeight();
  record.SourceRow = sourceRow;
  record.PlateRow = plateRows;
  record.Finished = finished;
  record.BandRows = bandRows;
  Separation::RunPass(record);
}

}  // namespace

void TDvCMYKImage::Convert() {
  RunConvert(*this, &FSourceRow, {&FCRow, &FMRow, &FYRow, &FKRow}, nullptr, 0);
}

void ConvertOpeningRows(TDvCMYKImage& image, Separation::FinishedRows& finished,
                        std::int32_t bandRows) {
  // The cursors are the pass's scratch; the image's own are Convert's.
  std::uint8_t* sourceRow = nullptr;
  std::uint8_t* cRow = nullptr;
  std::uint8_t* mRow = nullptr;
  std::uint8_t* yRow = nullptr;
  std::uint8_t* kRow = nullptr;
  RunConvert(image, &sourceRow, {&cRow, &mRow, &yRow, &kRow}, &finished, bandRows);
}

void Register() {
  static const Vcl::TClassInfo* const classes[] = {&TDvCMYKImage::ClassInfo()};
  Vcl::RegisterComponents("Dorvane", classes);
}

}  // namespace Dvcmyk
