/*
 * Publishes the properties of TForm, builds forms from stored form data and converts between a
 * form's outer size and its client size. CreateForm makes an instance of a given class, reads the
 * resource named after that class and then calls OnCreate. ReadAnyForm starts from a tree that is
 * already parsed and falls back to TForm when the named class cannot be used. Both hand the tree
 * to ReadComponent. The client size has no field of its own: it is worked out from the outer size
 * and the frame of the current border style.
 */
#include "vcl/Forms.h"

#include <algorithm>
#include <limits>

#include "vcl/Filer.h"
#include "vcl/Packages.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"
#include "vcl/Windows.h"

namespace Vcl {

namespace {

// The 32-bit limits are held in 64 bits, so they fit the template bounds below and can cap sums
// that would overflow 32 bits.
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Builds the accessor of an ordinal TForm property from its getter and setter. Without explicit
// bounds the range is that of a 32-bit integer; the enumerations below pass their first and last
// values instead.
template <class T, T (TForm::*Get)() const, void (TForm::*Set)(T), std::int64_t Lo = kIntMin,
          std::int64_t Hi = kIntMax>
using Ord = TOrdAccess<TForm, T, Get, Set, Lo, Hi>;
template <bool (TForm::*Get)() const, void (TForm::*Set)(bool)>
using Bool = TBoolAccess<TForm, Get, Set>;
template <TNotifyEvent TForm::*Field>
using Event = TEventAccess<TForm, TNotifyEvent, Field>;

constexpr TIdentEntry kBorderStyles[] = {
    {bsNone, "bsNone"},     {bsSingle, "bsSingle"},         {bsSizeable, "bsSizeable"},
    {bsDialog, "bsDialog"}, {bsToolWindow, "bsToolWindow"}, {bsSizeToolWin, "bsSizeToolWin"}};
// These values are bit positions, not masks. The property holds a set, so its default is put
// together with 1 << biSystemMenu and the like, and its upper bound of 15 is 1 + 2 + 4 + 8, all
// four icons.
constexpr TIdentEntry kBorderIcons[] = {{biSystemMenu, "biSystemMenu"},
                                        {biMinimize, "biMinimize"},
                                        {biMaximize, "biMaximize"},
                                        {biHelp, "biHelp"}};
constexpr TIdentEntry kPositions[] = {{poDesigned, "poDesigned"},
                                      {poDefault, "poDefault"},
                                      {poDefaultPosOnly, "poDefaultPosOnly"},
                                      {poDefaultSizeOnly, "poDefaultSizeOnly"},
                                      {poScreenCenter, "poScreenCenter"},
                                      {poDesktopCenter, "poDesktopCenter"},
                                      {poMainFormCenter, "poMainFormCenter"},
                                      {poOwnerFormCenter, "poOwnerFormCenter"}};
constexpr TIdentEntry kFormStyles[] = {{fsNormal, "fsNormal"},
                                       {fsMDIChild, "fsMDIChild"},
                                       {fsMDIForm, "fsMDIForm"},
                                       {fsStayOnTop, "fsStayOnTop"}};
constexpr TIdentEntry kWindowStates[] = {
    {wsNormal, "wsNormal"}, {wsMinimized, "wsMinimized"}, {wsMaximized, "wsMaximized"}};

using WidthAccess =
    TOrdAccess<TControl, std::int32_t, &TControl::GetWidth, &TControl::SetWidth, kIntMin, kIntMax>;
using HeightAccess = TOrdAccess<TControl, std::int32_t, &TControl::GetHeight, &TControl::SetHeight,
                                kIntMin, kIntMax>;
using CaptionAccess = TStrAccess<TForm, &TForm::GetCaption, &TForm::SetCaption>;
using ClientWidthAccess = Ord<std::int32_t, &TForm::GetClientWidth, &TForm::SetClientWidth>;
using ClientHeightAccess = Ord<std::int32_t, &TForm::GetClientHeight, &TForm::SetClientHeight>;
using ColorAccess = Ord<TColor, &TForm::GetColor, &TForm::SetColor>;
using FontAccess = TObjectAccess<TForm, TFont, &TForm::GetFont, &TForm::SetFont>;
using BorderStyleAccess =
    Ord<TFormBorderStyle, &TForm::GetBorderStyle, &TForm::SetBorderStyle, bsNone, bsSizeToolWin>;
using BorderIconsAccess = Ord<TBorderIcons, &TForm::GetBorderIcons, &TForm::SetBorderIcons, 0, 15>;
using PositionAccess =
    Ord<TPosition, &TForm::GetPosition, &TForm::SetPosition, poDesigned, poOwnerFormCenter>;
using FormStyleAccess =
    Ord<TFormStyle, &TForm::GetFormStyle, &TForm::SetFormStyle, fsNormal, fsStayOnTop>;
using WindowStateAccess =
    Ord<TWindowState, &TForm::GetWindowState, &TForm::SetWindowState, wsNormal, wsMaximized>;
using VisibleAccess = TBoolAccess<TControl, &TControl::GetVisible, &TControl::SetVisible>;
using ShowHintAccess = TBoolAccess<TControl, &TControl::GetShowHint, &TControl::SetShowHint>;
using PixelsPerInchAccess = Ord<std::int32_t, &TForm::GetPixelsPerInch, &TForm::SetPixelsPerInch>;
using TextHeightAccess = Ord<std::int32_t, &TForm::GetTextHeight, &TForm::SetTextHeight>;

// A form stores its client size, as the host's designer writes it; the outer size follows from it
// and the frame (a form that stores Width and Height still reads).
constexpr TPropInfo kFormProps[] = {
    NotStored(IntProp<WidthAccess>("Width", "Integer", "FWidth", "SetWidth")),
    NotStored(IntProp<HeightAccess>("Height", "Integer", "FHeight", "SetHeight")),
    StrProp<CaptionAccess>("Caption", "TCaption", "GetText", "SetText"),
    IntProp<ClientHeightAccess>("ClientHeight", "Integer", "GetClientHeight", "SetClientHeight"),
    IntProp<ClientWidthAccess>("ClientWidth", "Integer", "GetClientWidth", "SetClientWidth"),
    IntProp<ColorAccess>("Color", "TColor", "FColor", "SetColor", clBtnFace, kColorIdents),
    ObjProp<FontAccess>("Font", "TFont", "FFont", "SetFont"),
    EnumProp<BorderStyleAccess>("BorderStyle", "TFormBorderStyle", "FBorderStyle", "SetBorderStyle",
                                bsSizeable, kBorderStyles),
    SetProp<BorderIconsAccess>("BorderIcons", "TBorderIcons", "FBorderIcons", "SetBorderIcons",
                               1 << biSystemMenu | 1 << biMinimize | 1 << biMaximize, kBorderIcons),
    EnumProp<PositionAccess>("Position", "TPosition", "FPosition", "SetPosition", poDesigned,
                             kPositions),
    EnumProp<FormStyleAccess>("FormStyle", "TFormStyle", "FFormStyle", "SetFormStyle", fsNormal,
                              kFormStyles),
    EnumProp<WindowStateAccess>("WindowState", "TWindowState", "FWindowState", "SetWindowState",
                                wsNormal, kWindowStates),
    BoolProp<Bool<&TForm::GetScaled, &TForm::SetScaled>>("Scaled", "FScaled", "SetScaled", 1),
    BoolProp<Bool<&TForm::GetAutoScroll, &TForm::SetAutoScroll>>("AutoScroll", "FAutoScroll",
                                                                 "SetAutoScroll", 1),
    BoolProp<Bool<&TForm::GetKeyPreview, &TForm::SetKeyPreview>>("KeyPreview", "FKeyPreview",
                                                                 "FKeyPreview", 0),
    BoolProp<VisibleAccess>("Visible", "FVisible", "SetVisible", 0),
    BoolProp<ShowHintAccess>("ShowHint", "FShowHint", "SetShowHint", 0),
    BoolProp<Bool<&TForm::GetOldCreateOrder, &TForm::SetOldCreateOrder>>(
        "OldCreateOrder", "FOldCreateOrder", "FOldCreateOrder"),
    IntProp<PixelsPerInchAccess>("PixelsPerInch", "Integer", "FPixelsPerInch", "SetPixelsPerInch"),
    IntProp<TextHeightAccess>("TextHeight", "Integer", "FTextHeight", "FTextHeight"),
    EventProp<Event<&TForm::OnActivate>>("OnActivate", "TNotifyEvent", "FOnActivate"),
    EventProp<Event<&TForm::OnCreate>>("OnCreate", "TNotifyEvent", "FOnCreate"),
    EventProp<Event<&TForm::OnDeactivate>>("OnDeactivate", "TNotifyEvent", "FOnDeactivate"),
    EventProp<Event<&TForm::OnDestroy>>("OnDestroy", "TNotifyEvent", "FOnDestroy"),
    EventProp<Event<&TForm::OnHide>>("OnHide", "TNotifyEvent", "FOnHide"),
    EventProp<Event<&TForm::OnPaint>>("OnPaint", "TNotifyEvent", "FOnPaint"),
    EventProp<Event<&TForm::OnResize>>("OnResize", "TNotifyEvent", "FOnResize"),
    EventProp<Event<&TForm::OnShow>>("OnShow", "TNotifyEvent", "FOnShow"),
};

// bsSizeable leaves the switch and shares the last return with any value outside the enumeration.
// As there is no default label, a compiler can warn when a new style is not handled here.
TFrameStyle FrameOf(TFormBorderStyle style) {
  switch (style) {
    case bsNone:
      return TFrameStyle::None;
    case bsSingle:
      return TFrameStyle::Single;
    case bsDialog:
      return TFrameStyle::Dialog;
    case bsToolWindow:
      return TFrameStyle::ToolWindow;
    case bsSizeToolWin:
      return TFrameStyle::SizeToolWin;
    case bsSizeable:
      break;
  }
  return TFrameStyle::Sizeable;
}

// Changes only the ASCII letters a to z and passes other bytes through, so the result does not
// depend on the locale.
std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

VCL_IMPLEMENT_CLASS(TForm, TWinControl, .Properties = kFormProps)

namespace {
// Known to every form from the start, as the host's own units register their classes.
[[maybe_unused]] const bool kRegistered = (RegisterClass(TForm::ClassInfo()), true);
}  // namespace

TForm::TForm(TComponent* owner) : TWinControl(owner), FFont(std::make_unique<TFont>()) {
  // Visible is published with the default 0, so a new form has to start hidden to agree with its
  // property table.
  SetVisible(false);
}

// The frame is looked up on each call and not cached, so it follows a change of FBorderStyle at
// once.
TFrameSize TForm::GetFrame() const { return GetWindowFrame(FrameOf(FBorderStyle)); }

// Subtracts in 64 bits and stops at 0. With 8 pixels of frame on each side, a form 316 wide has a
// client width of 300, and one 5 wide has 0 rather than -11.
std::int32_t TForm::GetClientWidth() const {
  const TFrameSize f = GetFrame();
  return static_cast<std::int32_t>(
      std::max<std::int64_t>(0, std::int64_t{GetWidth()} - f.Left - f.Right));
}

std::int32_t TForm::GetClientHeight() const {
  const TFrameSize f = GetFrame();
  return static_cast<std::int32_t>(
      std::max<std::int64_t>(0, std::int64_t{GetHeight()} - f.Top - f.Bottom));
}

// Adds the frame in 64 bits and caps the sum, since a client width near the 32-bit limit would
// overflow. With 8 pixels of frame on each side, 300 gives an outer width of 316, while 2147483640
// is held at 2147483647.
void TForm::SetClientWidth(std::int32_t value) {
  const TFrameSize f = GetFrame();
  SetWidth(static_cast<std::int32_t>(
      std::min<std::int64_t>(kIntMax, std::int64_t{value} + f.Left + f.Right)));
}

// Works with the frame in force at the time of the call. A later change of style does not disturb
// the client height, because SetBorderStyle sets it again.
void TForm::SetClientHeight(std::int32_t value) {
  const TFrameSize f = GetFrame();
  SetHeight(static_cast<std::int32_t>(
      std::min<std::int64_t>(kIntMax, std::int64_t{value} + f.Top + f.Bottom)));
}

// Keeps the client area and lets the outer size change. With 8 pixels of frame on each side, a
// form 316 wide becomes 300 wide under a style without a frame, and its client width stays 300.
void TForm::SetBorderStyle(TFormBorderStyle value) {
  if (value == FBorderStyle) return;
  // Both sizes must be read before FBorderStyle changes, because the getters take the frame from
  // that field. Read afterwards, they would measure the old outer size against the new frame.
  const std::int32_t w = GetClientWidth(), h = GetClientHeight();
  FBorderStyle = value;
  SetClientWidth(w);
  SetClientHeight(h);
}

// Copies the settings into the form's own font, so the caller keeps its object and the form keeps
// the same TFont for life. Null is ignored, and so is the form's own font.
void TForm::SetFont(TFont* value) {
  if (value != nullptr && value != FFont.get()) FFont->Assign(*value);
}

namespace {

// Looks for the form data in the resource module that belongs to the module of the instance's
// class, under the class name in upper case: a TMainForm reads TMAINFORM. A missing or unreadable
// resource raises EResNotFound with the module and the resource in its text.
void ReadResource(TComponent& instance, bool fresh) {
  const std::string name = UpperCase(instance.ClassName());
  const HMODULE module = FindResourceHInstance(FindClassHInstance(instance.ClassType()));
  const HRSRC res = FindResourceA(module, name, RT_RCDATA);
  const std::string label = GetModuleFileNameA(module);
  if (res == nullptr)
    throw EResNotFound((label.empty() ? std::string("module") : label) + ": no form resource " +
                       name + " (" + GetLastErrorText() + ")");
  const auto* data = static_cast<const std::uint8_t*>(LockResource(module, res));
  const DWORD size = SizeofResource(module, res);
  if (data == nullptr) throw EResNotFound(label + ": form resource " + name + " cannot be read");
  TReadOptions options;
  // The parser and the reader both get this text, so that either can say which module and resource
  // the data came from.
  options.Where = label + ": form resource " + name;
  options.FreshRoot = fresh;
  // The span views the resource's memory without copying it, so the module must stay loaded until
  // the parser is done with the bytes.
  const std::span<const std::uint8_t> bytes(data, size);
  ReadComponent(ParseBinaryForm(bytes, options.Where), instance, options);
}

}  // namespace

// Reads into an instance that the caller made and still owns. It may already hold values or
// components, so the root is not announced as fresh.
void ReadComponentRes(TComponent& instance) { ReadResource(instance, /*fresh=*/false); }

// Constructs, reads, then calls OnCreate. The order matters: the handler itself may come from the
// resource, and it should find the form's components in place. A class without a Create function
// is refused like one that is not a form. With a null owner, the caller has to delete the result.
TForm* CreateForm(const TClassInfo& cls, TComponent* owner) {
  if (!cls.InheritsFrom(TForm::ClassInfo()) || cls.Create == nullptr)
    throw EClassNotFound("CreateForm: " + std::string(cls.Name) + " is not a form class");
  std::unique_ptr<TComponent> made(cls.Create(owner));
  // The cast relies on the InheritsFrom check above.
  auto* form = static_cast<TForm*>(made.get());
  // A form that cannot be read is freed, so it is read into once.
  ReadResource(*form, /*fresh=*/true);
  static_cast<void>(made.release());  // read whole: the owner, or the caller, holds it now
  if (form->OnCreate) form->OnCreate(form);
  return form;
}

// Uses the same mapping from style to frame as GetFrame, so the window that is created and the
// computed client size describe the same frame. A style added to one must reach the other, which
// FrameOf ensures.
TWindowParams TForm::CreateParams() {
  TWindowParams params = TWinControl::CreateParams();
  params.Caption = FCaption;
  params.Frame = FrameOf(FBorderStyle);
  return params;
}

void TForm::Show() {
  ShowWindowHandle(GetHandle(), true);
  // Pending messages are handled before Show returns, so event handlers may already run inside
  // this call.
  ProcessMessages();
}

void TForm::Hide() {
  // Asking for the handle first would create a window only to hide it.
  if (HandleAllocated()) ShowWindowHandle(GetHandle(), false);
}

// Reads a parsed tree into a new component that the caller owns. OnCreate is not called here,
// unlike in CreateForm. When TForm has to take the place of the named class, notes, if given, gets
// a line such as "Main.dfm: class TMainForm is not registered here; MainForm is read as a TForm".
std::unique_ptr<TComponent> ReadAnyForm(const TFormTree& tree, std::vector<std::string>* notes,
                                        std::function<void()> poll) {
  const TClassInfo* cls = GetClass(tree.Root.ClassName);
  // Three cases lead to TForm: the name is unknown, the class cannot be instantiated, or it is not
  // a component.
  if (cls == nullptr || cls->Create == nullptr || !cls->InheritsFrom(TComponent::ClassInfo())) {
    cls = &TForm::ClassInfo();
    if (notes != nullptr)
      notes->push_back((tree.Where.empty() ? std::string() : tree.Where + ": ") + "class " +
                       tree.Root.ClassName + " is not registered here; " +
                       (tree.Root.Name.empty() ? std::string("the form") : tree.Root.Name) +
                       " is read as a TForm");
  }
  std::unique_ptr<TComponent> root(cls->Create(nullptr));
  TReadOptions options;
  options.Where = tree.Where;
  // After the fallback the object is a TForm while the tree still names another class, so the
  // reader must accept a root whose class differs.
  options.AnyRootClass = true;
  options.Poll = std::move(poll);
  options.FreshRoot = true;
  // The data holds only the names of handlers. The event's own MakeMethod turns such a name into a
  // handler bound to the form, and an event without that function cannot take one.
  options.FindMethod = [](const TPropInfo& event, TComponent& form, std::string_view name) {
    if (event.MakeMethod == nullptr)
      throw EPropertyError(std::string(event.Name) + " takes no handler");
    return event.MakeMethod(&form, name);
  };
  ReadComponent(tree, *root, options);
  return root;
}

}  // namespace Vcl
