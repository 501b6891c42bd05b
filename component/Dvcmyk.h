#pragma once
// Unit Dvcmyk: an image control that separates its picture into cyan, magenta, yellow and black
// plates, and its registration on the designer's palette.

#include <array>
#include <cstdint>
#include <optional>

#include "vcl/Classes.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Graphics.h"

namespace Dvcmyk {

// The image control with four caller-owned plate bitmaps and Convert, which writes the ink amounts
// of every pixel of the working area (the control's Width x Height) into the bound plates as grey.
// NOTE: the component never creates, copies or frees a plate; a plate that is freed while bound
// becomes unbound.
class TDvCMYKImage : public Vcl::TImage {
 public:
  // Creates the control with no plate bound, owned by AOwner (which frees it) when not null.
  explicit TDvCMYKImage(Vcl::TComponent* AOwner);
  // Stops listening to the bound plates; leaves them as they are.
  ~TDvCMYKImage() override;

  VCL_DECLARE_CLASS();

  // Return the bound cyan, magenta, yellow and black plates; null when none is bound.
  Vcl::TBitmap* GetCBitMap() const { return FCPlate; }
  Vcl::TBitmap* GetMBitMap() const { return FMPlate; }
  Vcl::TBitmap* GetYBitMap() const { return FYPlate; }
  Vcl::TBitmap* GetKBitMap() const { return FKPlate; }
  // Bind Value as a plate and make it 24-bit, as high and as wide as the control; null unbinds
  // and formats nothing. The plate bound before is left untouched.
  void SetCBitMap(Vcl::TBitmap* Value);
  void SetMBitMap(Vcl::TBitmap* Value);
  void SetYBitMap(Vcl::TBitmap* Value);
  void SetKBitMap(Vcl::TBitmap* Value);

  // Makes sure the picture is 24-bit: returns true when it is, else asks the user and converts it
  // on OK (true); any other answer, or a box that fails, returns false and changes nothing.
  bool Set24BitColor();

  // Separates the picture into the bound plates, after Set24BitColor when the picture is not
  // 24-bit (returning at once when that refuses). Raises EInvalidGraphicOperation naming the plate,
  // before writing anything, when a bound plate is no longer 24-bit.
  void Convert();

 private:
  void BindPlate(int ink, Vcl::TBitmap* Value);
  void UnlistenPlate(int ink);
  Vcl::TBitmap*& PlateField(int ink);

  Vcl::TBitmap* FCPlate = nullptr;
  Vcl::TBitmap* FMPlate = nullptr;
  Vcl::TBitmap* FYPlate = nullptr;
  Vcl::TBitmap* FKPlate = nullptr;
  std::uint8_t* FSourceRow = nullptr;
  std::uint8_t* FCRow = nullptr;
  std::uint8_t* FMRow = nullptr;
  std::uint8_t* FYRow = nullptr;
  std::uint8_t* FKRow = nullptr;
  // Free-notification tokens of the bound plates, in C, M, Y, K order.
  std::array<std::optional<std::uint64_t>, 4> FPlateNotices{};
};

// Puts TDvCMYKImage on the designer's palette page "Dorvane"; lets whatever the registry raises
// pass.
void Register();

}  // namespace Dvcmyk
