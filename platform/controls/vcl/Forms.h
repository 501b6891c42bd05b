#pragma once
// Forms: the top-level windows that own and contain an application's controls, and how an
// application makes one from the form resource its module carries.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/FormFormats.h"
#include "vcl/Graphics.h"

namespace Vcl {

// The frame of a form's window; kept and streamed (the stand-in's forms have no frame).
enum TFormBorderStyle : int {
  bsNone = 0,
  bsSingle,
  bsSizeable,
  bsDialog,
  bsToolWindow,
  bsSizeToolWin
};
// Where a form's window first appears; kept and streamed.
enum TPosition : int {
  poDesigned = 0,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
// A form's kind of window; kept and streamed.
enum TFormStyle : int { fsNormal = 0, fsMDIChild, fsMDIForm, fsStayOnTop };
// The state a form's window is shown in; kept and streamed.
enum TWindowState : int { wsNormal = 0, wsMinimized, wsMaximized };
// The buttons of the caption bar, as bits of a TBorderIcons set.
enum TBorderIcon : int { biSystemMenu = 0, biMinimize, biMaximize, biHelp };
// A set of TBorderIcon: bit i for the button of value i.
using TBorderIcons = std::uint8_t;

// A form: a windowed control with a caption, usually the owner of the controls on it. It
// publishes what the host's designer writes for every form. A new form is not visible. Width and
// Height are the outer size, the frame of its border style (GetWindowFrame) included; the
// designer stores the client size, inside the frame.
class TForm : public TWinControl {
 public:
  // Creates an empty, hidden form, owned by owner (which frees it) when not null.
  explicit TForm(TComponent* owner);

  VCL_DECLARE_CLASS();

  // Caption, the client area's size (the form's own: it has no frame) and Color, the colour the
  // window is filled with before its controls paint.
  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(const std::string& value) { FCaption = value; }
  // The client area's size in pixels: the outer size less the frame, never below 0. Setting it
  // sizes the form around it.
  std::int32_t GetClientWidth() const;
  void SetClientWidth(std::int32_t value);
  std::int32_t GetClientHeight() const;
  void SetClientHeight(std::int32_t value);
  // The frame around the client area, from the border style.
  TFrameSize GetFrame() const;
  TColor GetColor() const { return FColor; }
  void SetColor(TColor value) { FColor = value; }
  // The form's own font, the same object for the form's whole life; setting copies value.
  TFont* GetFont() const { return FFont.get(); }
  void SetFont(TFont* value);
  TFormBorderStyle GetBorderStyle() const { return FBorderStyle; }
  // Keeps the client size, so that a form reads the same whatever the order of its properties.
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons GetBorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons value) { FBorderIcons = value; }
  TPosition GetPosition() const { return FPosition; }
  void SetPosition(TPosition value) { FPosition = value; }
  TFormStyle GetFormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle value) { FFormStyle = value; }
  TWindowState GetWindowState() const { return FWindowState; }
  void SetWindowState(TWindowState value) { FWindowState = value; }
  bool GetScaled() const { return FScaled; }
  void SetScaled(bool value) { FScaled = value; }
  bool GetAutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool value) { FAutoScroll = value; }
  bool GetKeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool value) { FKeyPreview = value; }
  bool GetOldCreateOrder() const { return FOldCreateOrder; }
  void SetOldCreateOrder(bool value) { FOldCreateOrder = value; }
  // Screen pixels per inch the form was designed at, and the height of its font's text there.
  std::int32_t GetPixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(std::int32_t value) { FPixelsPerInch = value; }
  std::int32_t GetTextHeight() const { return FTextHeight; }
  void SetTextHeight(std::int32_t value) { FTextHeight = value; }

  // The form's published events, streamed with the form by the names of their handlers.
  TNotifyEvent OnActivate;
  TNotifyEvent OnCreate;  // called by CreateForm once the form is read
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnHide;
  TNotifyEvent OnPaint;
  TNotifyEvent OnResize;
  TNotifyEvent OnShow;

  // Shows the form's window (made now if need be) and paints it; a form is hidden until shown.
  void Show();
  void Hide();

 protected:
  TWindowParams CreateParams() override;

 private:
  std::string FCaption;
  TColor FColor = clBtnFace;
  std::unique_ptr<TFont> FFont;
  TFormBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons = 1 << biSystemMenu | 1 << biMinimize | 1 << biMaximize;
  TPosition FPosition = poDesigned;
  TFormStyle FFormStyle = fsNormal;
  TWindowState FWindowState = wsNormal;
  bool FScaled = true;
  bool FAutoScroll = true;
  bool FKeyPreview = false;
  bool FOldCreateOrder = false;
  std::int32_t FPixelsPerInch = 96;
  std::int32_t FTextHeight = 13;
};

// Reads the form resource of instance's class into instance: the RCDATA resource named after the
// class in capitals, in the binary form format, from the module that registered the class (the
// main program when none did), through FindResourceHInstance so that a resource module of the
// chosen language wins. Raises EResNotFound when there is no such resource, EReadError for a
// bad one (instance is then left as it was).
void ReadComponentRes(TComponent& instance);

// Creates a form of the registered class cls owned by owner, reads its form resource, then calls
// its OnCreate. Raises what ReadComponentRes raises, freeing the half-made form first.
TForm* CreateForm(const TClassInfo& cls, TComponent* owner);

// Reads a form whose class need not be known beforehand, for tools: the root is made from its
// registered class; an unknown one (an application's form class) is read as a plain TForm, which
// adds a note saying so. Handler names are kept as they are (TPropInfo::MakeMethod). poll, when
// given, is TReadOptions::Poll.
std::unique_ptr<TComponent> ReadAnyForm(const TFormTree& tree, std::vector<std::string>* notes,
                                        std::function<void()> poll = {});

}  // namespace Vcl
