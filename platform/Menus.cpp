/*
 * Implements the popup menu component: its published AutoPopup and OnPopup properties, its class
 * record and the call that raises OnPopup. Creation by class goes through the Create function in
 * that record.
 */
#include "Menus.h"

namespace Vcl {

namespace {

using AutoPopupAccess =
    TBoolAccess<TPopupMenu, &TPopupMenu::GetAutoPopup, &TPopupMenu::SetAutoPopup>;
using OnPopupAccess = TEventAccess<TPopupMenu, TNotifyEvent, &TPopupMenu::OnPopup>;

constexpr TPropInfo kPopupMenuProps[] = {
    {.Name = "AutoPopup",
     .TypeName = "Boolean",
     .Kind = TTypeKind::tkEnumeration,
     .ReaderName = "FAutoPopup",
     .WriterName = "FAutoPopup",
     .Default = 1,
     .GetOrd = AutoPopupAccess::GetOrd,
     .SetOrd = AutoPopupAccess::SetOrd},
    {.Name = "OnPopup",
     .TypeName = "TNotifyEvent",
     .Kind = TTypeKind::tkMethod,
     .ReaderName = "FOnPopup",
     .WriterName = "FOnPopup",
     .GetMethod = OnPopupAccess::GetMethod,
     .SetMethod = OnPopupAccess::SetMethod},
};

}  // namespace

const TClassInfo& TPopupMenu::ClassInfo() {
  // Built once, on the first call, after the parent's record that it points to.
  static const TClassInfo info{
      .Name = "TPopupMenu",
      .Parent = &TComponent::ClassInfo(),
      .Create = [](TComponent* owner) -> TComponent* { return new TPopupMenu(owner); },
      .Properties = kPopupMenuProps};
  return info;
}
const TClassInfo& TPopupMenu::ClassType() const { return ClassInfo(); }

TPopupMenu::TPopupMenu(TComponent* AOwner) : TComponent(AOwner) {}

// Raises OnPopup with the menu as sender, and does nothing without a handler; the coordinates do
// not reach the handler.
void TPopupMenu::Popup(int X, int Y) {
  (void)X;
  (void)Y;
  if (OnPopup) OnPopup(this);
}

}  // namespace Vcl
