#pragma once
// Extra controls: the image control.

#include <cstdint>
#include <memory>
#include <string>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"

namespace Vcl {

// Shows a picture. With AutoSize the control takes the picture's size whenever the picture is
// set or loaded (and keeps it while the picture is not empty); otherwise the picture is drawn
// stretched to the control (Stretch), centred in it (Center) or at its top-left corner.
class TImage : public TGraphicControl {
 public:
  // Creates the control with an empty picture, owned by AOwner (which frees it) when not null.
  explicit TImage(TComponent* AOwner);
  ~TImage() override;

  VCL_DECLARE_CLASS();

  // Returns the control's own picture; the same object for the control's whole life.
  TPicture* GetPicture() const { return FPicture.get(); }
  // Makes the control's picture a copy of value (empty for null).
  void SetPicture(TPicture* value);

  // AutoSize: when true, the control takes the picture's size (see above); setting it true sizes
  // the control now.
  bool GetAutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  // Center: when true (and not Stretch), the picture is drawn centred in the control. Setting it
  // paints again.
  bool GetCenter() const { return FCenter; }
  void SetCenter(bool value) {
    FCenter = value;
    Invalidate();
  }
  // Stretch: when true, the picture is drawn stretched to the control. Setting it paints again.
  bool GetStretch() const { return FStretch; }
  void SetStretch(bool value) {
    FStretch = value;
    Invalidate();
  }
  // When true, pixels of the picture's transparent colour (that of its bottom-left pixel) are not
  // drawn.
  bool GetTransparent() const { return FTransparent; }
  void SetTransparent(bool value) {
    FTransparent = value;
    Invalidate();
  }
  // IncrementalDisplay: whether a picture that reports progress as it loads is drawn meanwhile;
  // kept and streamed.
  bool GetIncrementalDisplay() const { return FIncrementalDisplay; }
  void SetIncrementalDisplay(bool value) { FIncrementalDisplay = value; }

  // Called by Progress. NOTE: the picture formats here load in one step and report no progress.
  TProgressEvent OnProgress;
  // Reports loading progress to OnProgress, when assigned.
  void Progress(TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow, const TRect& R,
                const std::string& Msg);

  // With AutoSize and a picture that is not empty, the size stays the picture's.
  void SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                 std::int32_t AHeight) override;

  // Draws the picture as the control shows it into canvas, a 24-bit bitmap with the control's
  // area at (0, 0): stretched (nearest pixel), centred or at the top-left corner, clipped to the
  // control and to canvas; the canvas's other pixels are left as they are. Raises
  // EInvalidGraphicOperation when canvas is neither pf24bit nor pfDevice (held at 24 bits).
  void PaintTo(TBitmap& canvas) override;

 private:
  void PictureChanged();

  std::unique_ptr<TPicture> FPicture;
  bool FAutoSize = false;
  bool FCenter = false;
  bool FStretch = false;
  bool FTransparent = false;
  bool FIncrementalDisplay = false;
};

}  // namespace Vcl
