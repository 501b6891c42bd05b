/*
 * Implements the form, a top-level window whose caption is handed over when its window is created.
 * Show creates the window on demand through GetHandle.
 */
#include "Forms.h"

namespace Vcl {

namespace {

using CaptionAccess = TStrAccess<TForm, &TForm::GetCaption, &TForm::SetCaption>;

// GetText and SetText are names in the table only; the access goes through GetCaption and
// SetCaption.
constexpr TPropInfo kFormProps[] = {
    {.Name = "Caption",
     .TypeName = "TCaption",
     .Kind = TTypeKind::tkLString,
     .ReaderName = "GetText",
     .WriterName = "SetText",
     .GetStr = CaptionAccess::GetStr,
     .SetStr = CaptionAccess::SetStr},
};

}  // namespace

const TClassInfo& TForm::ClassInfo() {
  static const TClassInfo info{
      .Name = "TForm",
      .Parent = &TWinControl::ClassInfo(),
      .Create = [](TComponent* owner) -> TComponent* { return new TForm(owner); },
      .Properties = kFormProps};
  return info;
}
const TClassInfo& TForm::ClassType() const { return ClassInfo(); }

TForm::TForm(TComponent* owner) : TWinControl(owner) {}

TWindowParams TForm::CreateParams() {
  TWindowParams params = TWinControl::CreateParams();
  params.Caption = FCaption;
  return params;
}

void TForm::Show() {
  // GetHandle must come first, as it creates a missing window.
  ShowWindowHandle(GetHandle(), true);
  ProcessMessages();
}

void TForm::Hide() {
  // The test keeps Hide from creating a window merely to hide it.
  if (HandleAllocated()) ShowWindowHandle(GetHandle(), false);
}

}  // namespace Vcl
