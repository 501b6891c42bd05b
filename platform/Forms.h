#pragma once
// Forms: the top-level windows that own and contain an application's controls.

#include <string>

#include "Controls.h"

namespace Vcl {

// A form: a windowed control with a caption, usually the owner of the controls on it.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);

  static const TClassInfo& ClassInfo();
  const TClassInfo& ClassType() const override;

  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(const std::string& value) { FCaption = value; }

  // Shows the form's window (made now if need be) and paints it; a form is hidden until shown.
  void Show();
  void Hide();

 protected:
  TWindowParams CreateParams() override;

 private:
  std::string FCaption;
};

}  // namespace Vcl
