#include "vcl/Menus.h"

#include "vcl/Registry.h"

namespace Vcl {

namespace {

using AutoPopupAccess =
    TBoolAccess<TPopupMenu, &TPopupMenu::GetAutoPopup, &TPopupMenu::SetAutoPopup>;
using OnPopupAccess = TEventAccess<TPopupMenu, TNotifyEvent, &TPopupMenu::OnPopup>;

constexpr TPropInfo kPopupMenuProps[] = {
    BoolProp<AutoPopupAccess>("AutoPopup", "FAutoPopup", "FAutoPopup", 1),
    EventProp<OnPopupAccess>("OnPopup", "TNotifyEvent", "FOnPopup"),
};

}  // namespace

VCL_IMPLEMENT_CLASS(TPopupMenu, TComponent, .Properties = kPopupMenuProps)

namespace {
// Known to every form from the start, as the host's own units register their classes.
[[maybe_unused]] const bool kRegistered = (RegisterClass(TPopupMenu::ClassInfo()), true);
}  // namespace

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner) {}

void TPopupMenu::Popup(int X, int Y) {
  (void)X;
  (void)Y;
  if (OnPopup) OnPopup(this);
}

}  // namespace Vcl
