#pragma once
// Menus: the pop-up menu a control shows on a right click.

#include "vcl/Classes.h"
#include "vcl/Controls.h"

namespace Vcl {

// A pop-up menu. The stand-in draws no menu: Popup only reports that it would appear.
class TPopupMenu : public TComponent {
 public:
  // Creates the menu, owned by AOwner (which frees it) when not null.
  explicit TPopupMenu(TComponent* AOwner);

  VCL_DECLARE_CLASS();

  // Whether a right click on a control that names this menu shows it.
  bool GetAutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool value) { FAutoPopup = value; }

  // Shows the menu at (X, Y) in screen pixels: calls OnPopup.
  void Popup(int X, int Y);

  // Called by Popup.
  TNotifyEvent OnPopup;

 private:
  bool FAutoPopup = true;
};

}  // namespace Vcl
