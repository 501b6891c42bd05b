// Components streamed with their forms: round trips over every table, known answers, bad forms.

#include "vcl/Filer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FormTestKit.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/Registry.h"

namespace Vcl {
namespace {

using ::testing::HasSubstr;
using Testing::TFixtureForm;
using ::testing::ThrowsMessage;

// Registration is repeated before each test, so registering the same class again has to be
// harmless. Tests that build the root from its class name depend on it: an unregistered form class
// would be read as a TForm instead.
class Filer : public ::testing::Test {
 protected:
  void SetUp() override { RegisterClass(TFixtureForm::ClassInfo()); }
};

// Every property of the form, an image and a menu set away from its default.
void Design(TFixtureForm& form) {
  // The names come first because the round trip looks the components up by name in the copy. The
  // menu exists before the image's properties are set, so that it can be handed over as the
  // component the image refers to.
  form.SetName("Form1");
  auto* menu = new TPopupMenu(&form);
  menu->SetName("PopupMenu1");
  auto* image = new TImage(&form);
  image->SetName("Image1");
  image->SetParent(&form);
  Testing::SetEveryProperty(form, form.ClassType(), form, nullptr);
  Testing::SetEveryProperty(*image, image->ClassType(), form, menu);
  Testing::SetEveryProperty(*menu, menu->ClassType(), form, nullptr);
}

// Components are paired by index, so a copy with the right components in a different order fails
// too. The count is asserted first because the loop would otherwise ask b for components it does
// not have.
void ExpectSameForm(const TFixtureForm& a, const TFixtureForm& b) {
  Testing::ExpectSameProperties(a, b, a.ClassType());
  ASSERT_EQ(a.GetComponentCount(), b.GetComponentCount());
  for (int i = 0; i < a.GetComponentCount(); ++i) {
    const TComponent& x = *a.GetComponent(i);
    const TComponent& y = *b.GetComponent(i);
    EXPECT_EQ(x.GetName(), y.GetName());
    // Classes are compared by the address of their class information. This one is fatal since the
    // next call walks x's property table on y, which makes sense just when both are of the same
    // class.
    ASSERT_EQ(&x.ClassType(), &y.ClassType());
    Testing::ExpectSameProperties(x, y, x.ClassType());
  }
}

TEST_F(Filer, EveryPropertyOfEveryTableRoundTripsInBothFormats) {
  TFixtureForm form(nullptr);
  Design(form);

  TFixtureForm fromBinary(nullptr);
  TMemoryStream binary(Testing::BinaryOf(form));
  // The form read into starts out empty, so whatever the comparison finds in it came from the
  // stream.
  ReadComponent(binary, fromBinary);
  ExpectSameForm(form, fromBinary);
  auto* image = static_cast<TImage*>(fromBinary.FindComponent("Image1"));
  EXPECT_EQ(image->GetParent(), &fromBinary);
  // The reference must lead to the menu inside the copy. Pointing at the menu of the original form
  // would mean that the pointer had been carried over instead of looked up by name.
  EXPECT_EQ(image->GetPopupMenu(), fromBinary.FindComponent("PopupMenu1"));
  image->Click();
  EXPECT_EQ(fromBinary.Clicks, 1) << "the handler is the form's published method";

  // Text to binary and back gives the same text; the text reads to the same form.
  const std::string text = Testing::TextOf(form);
  TMemoryStream in(std::vector<std::uint8_t>(text.begin(), text.end())), bin, back;
  ObjectTextToBinary(in, bin);
  // Equal bytes show that the text parser picks the same value types as the component writer,
  // although the text does not record them: a number goes into the smallest integer type that
  // holds it, for example.
  EXPECT_EQ(bin.GetBytes(), Testing::BinaryOf(form));
  // The conversion reads from the current position to the end, and writing has left the position
  // at the end. Without the rewind there would be no bytes to convert.
  bin.SetPosition(0);
  ObjectBinaryToText(bin, back);
  EXPECT_EQ(std::string(back.GetBytes().begin(), back.GetBytes().end()), text);
  TFixtureForm fromText(nullptr);
  Testing::ReadInto(fromText, text);
  ExpectSameForm(form, fromText);
}

// The writer's text for a small designed form, written by hand from the format.
const char kDesigned[] =
    "object Form1: TFixtureForm\r\n"
    "  Left = 0\r\n"
    "  Top = 0\r\n"
    "  Caption = 'It''s a form'\r\n"
    "  ClientHeight = 173\r\n"
    "  ClientWidth = 312\r\n"
    "  Font.Charset = DEFAULT_CHARSET\r\n"
    "  Font.Color = clWindowText\r\n"
    "  Font.Height = -11\r\n"
    "  Font.Name = 'MS Sans Serif'\r\n"
    "  Font.Style = []\r\n"
    "  OldCreateOrder = False\r\n"
    "  PixelsPerInch = 96\r\n"
    "  TextHeight = 13\r\n"
    "  object Image1: TImage\r\n"
    "    Left = 8\r\n"
    "    Top = 8\r\n"
    "    Width = 105\r\n"
    "    Height = 105\r\n"
    "    Align = alClient\r\n"
    "    Picture.Data = {\r\n"
    "      07544269746D61703A000000424D3A0000000000000036000000280000000100\r\n"
    "      000001000000010018000000000004000000130B0000130B0000000000000000\r\n"
    "      000010203000}\r\n"
    "    PopupMenu = PopupMenu1\r\n"
    "    Stretch = True\r\n"
    "    OnClick = Image1Click\r\n"
    "  end\r\n"
    "  object PopupMenu1: TPopupMenu\r\n"
    "    AutoPopup = False\r\n"
    "  end\r\n"
    "end\r\n";

TEST_F(Filer, TheWriterGivesTheKnownText) {
  TFixtureForm form(nullptr);
  form.SetName("Form1");
  // The outer size of 320 x 200 is written as a client size of 312 x 173: the frame takes 8 pixels
  // across and 27 down, the caption included.
  form.SetBounds(0, 0, 320, 200);
  form.SetCaption("It's a form");
  auto* image = new TImage(&form);
  image->SetName("Image1");
  image->SetBounds(8, 8, 105, 105);
  image->SetAlign(alClient);
  image->SetStretch(true);
  TBitmap pixel;
  pixel.SetPixelFormat(pf24bit);
  pixel.SetSize(1, 1);
  // These three bytes are the 10 20 30 near the end of the expected picture data. The 00 after
  // them pads the row to a multiple of four bytes, which makes the bitmap 14 + 40 + 4 = 58 bytes,
  // the 3A000000 after the class name.
  pixel.GetScanline(0)[0] = 0x10;
  pixel.GetScanline(0)[1] = 0x20;
  pixel.GetScanline(0)[2] = 0x30;
  image->GetPicture()->SetBitmap(&pixel);
  // The handler is bound through the form's method table under its published name, because the
  // expected text has to name it: OnClick = Image1Click.
  image->OnClick = std::any_cast<TNotifyEvent>(
      FindMethodInfo(form.ClassType(), "Image1Click")->Bind(&form, "Image1Click"));
  auto* menu = new TPopupMenu(&form);
  menu->SetName("PopupMenu1");
  menu->SetAutoPopup(false);
  // The image was created before the menu, so the text mentions PopupMenu1 as a value before the
  // object of that name appears.
  image->SetPopupMenu(menu);

  EXPECT_EQ(Testing::TextOf(form), kDesigned);
  // The array ends in a zero byte that belongs to the literal and not to the form. Left in, it
  // would be refused as text after the form's last 'end'.
  TMemoryStream text(std::vector<std::uint8_t>(std::begin(kDesigned), std::end(kDesigned) - 1));
  TMemoryStream binary;
  ObjectTextToBinary(text, binary);
  EXPECT_EQ(Testing::BinaryOf(form), binary.GetBytes());
}

// Lines end in a bare line feed here, while the writer ends them with a carriage return and a line
// feed. The parser counts line feeds and skips carriage returns as space, so both kinds read
// alike.
const char kHostForm[] =
    "object Form1: TFixtureForm\n"
    "  Left = 192\n  Top = 107\n  BorderStyle = bsDialog\n"
    "  BorderIcons = [biSystemMenu]\n  Caption = 'Form1'\n"
    "  ClientHeight = 273\n  ClientWidth = 427\n  Color = clWindow\n"
    "  Font.Charset = ANSI_CHARSET\n  Font.Color = clRed\n  Font.Height = -13\n"
    "  Font.Name = 'Tahoma'\n  Font.Style = [fsBold, fsUnderline]\n"
    "  OldCreateOrder = True\n  Position = poScreenCenter\n  PixelsPerInch = 120\n"
    "  TextHeight = 16\n"
    "  object Image1: TImage\n    Left = 8\n    Top = 8\n    Width = 105\n    Height = 105\n"
    "    DragCursor = crHandPoint\n    OnClick = Image1Click\n  end\n"
    "end\n";

TEST_F(Filer, AFormAsTheHostsDesignerWritesItLoads) {
  TFixtureForm form(nullptr);
  Testing::ReadInto(form, kHostForm, "Unit1.dfm");
  EXPECT_EQ(form.GetName(), "Form1");
  EXPECT_EQ(form.GetClientWidth(), 427);
  EXPECT_EQ(form.GetClientHeight(), 273);
  // The outer size is the client size and the frame of a dialog: 3-pixel borders, a 19-pixel
  // caption.
  EXPECT_EQ(form.GetWidth(), 427 + 6);
  // 25 is the top border, the caption and the bottom border: 3 + 19 + 3. The client height of 273
  // therefore gives an outer height of 298.
  EXPECT_EQ(form.GetHeight(), 273 + 25);
  EXPECT_EQ(form.GetBorderStyle(), bsDialog);
  EXPECT_EQ(form.GetBorderIcons(), 1 << biSystemMenu);
  // clWindow is a system colour: the high bit marks it and the low byte is the index 5. The
  // literal does not fit a signed 32-bit integer, hence the cast.
  EXPECT_EQ(form.GetColor(), static_cast<TColor>(0x80000005));
  EXPECT_EQ(form.GetFont()->GetName(), "Tahoma");
  // Sets are held as bit masks with one bit for each element's ordinal, so the two styles in the
  // text become two bits.
  EXPECT_EQ(form.GetFont()->GetStyle(), 1 << fsBold | 1 << fsUnderline);
  // A TColor keeps red in its lowest byte, so clRed is 0x0000FF and not 0xFF0000.
  EXPECT_EQ(form.GetFont()->GetColor(), 0x0000FF);
  EXPECT_EQ(form.GetPosition(), poScreenCenter);
  EXPECT_EQ(form.GetPixelsPerInch(), 120);
  auto* image = dynamic_cast<TImage*>(form.FindComponent("Image1"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetDragCursor(), -21);
  image->Click();
  EXPECT_EQ(form.Clicks, 1);
}

TEST_F(Filer, AnyFormReadsInAToolAsATFormKeepingItsHandlerNames) {
  std::vector<std::string> notes;
  std::string text = kHostForm;
  // The 12 is the length of "TFixtureForm". The name occurs once in the text, in the heading, so
  // nothing but the root's class changes.
  text.replace(text.find("TFixtureForm"), 12, "TMainForm");
  const std::unique_ptr<TComponent> root = ReadAnyForm(ParseTextForm(text, "Main.dfm"), &notes);
  EXPECT_EQ(&root->ClassType(), &TForm::ClassInfo());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "Main.dfm: class TMainForm is not registered here; Form1 is read as a TForm");
  // Written again, the form keeps the handler's name.
  EXPECT_THAT(Testing::TextOf(*root), HasSubstr("    OnClick = Image1Click\r\n"));
  // A registered class is made as itself.
  notes.clear();
  // The form made here is destroyed at the end of the statement. That does no harm to the
  // comparison, which looks at the address of the class information and not at the form.
  EXPECT_EQ(&ReadAnyForm(ParseTextForm(kHostForm, ""), &notes)->ClassType(),
            &TFixtureForm::ClassInfo());
  EXPECT_TRUE(notes.empty());
}

struct TBadComponentForm {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* Name;
  std::string Body;  // the lines inside "object Form1: TFixtureForm" ... "end"
  // What must follow "bad.dfm: " in the error. It is matched as a substring, so a row may give
  // just the beginning when the rest comes from the bitmap code.
  std::string Message;
};

// GoogleTest prints a failing parameter with this operator; without it the struct would be shown
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const TBadComponentForm& f) { return os << f.Name; }

class BadComponentForms : public ::testing::TestWithParam<TBadComponentForm> {
 protected:
  void SetUp() override { RegisterClass(TFixtureForm::ClassInfo()); }
};

// A 2 x 2 24-bit BMP: the picture limit is set to 3 pixels below.
std::string PictureOfFourPixels() {
  TBitmap b;
  Testing::FillBitmap(b, 2, 2, 0);
  const std::vector<std::uint8_t> bmp = Testing::BmpBytes(b);
  // Picture data starts with the graphic's class name behind a length byte (7 for TBitmap), then
  // the size of the bitmap in four bytes, low byte first, then the bitmap itself.
  std::vector<std::uint8_t> data = {7, 'T', 'B', 'i', 't', 'm', 'a', 'p'};
  // Two rows of 6 bytes, padded to 8 each, and 54 bytes of headers make 70, which goes out as 46
  // 00 00 00.
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(bmp.size() >> 8 * i));
  data.insert(data.end(), bmp.begin(), bmp.end());
  TFormObject obj;
  // The writer refuses an object without a valid class name, so one is given although the heading
  // is cut off again below.
  obj.ClassName = "T";
  obj.Properties.push_back({"Picture.Data", TFormValue::Binary(data), 0});
  const std::string text = WriteTextForm(obj);
  return text.substr(text.find("Picture.Data"), text.rfind('}') - text.find("Picture.Data") + 1);
}

TEST_P(BadComponentForms, AreRefusedNamingThePlaceAndLeaveTheFormAsItWas) {
  const TBadComponentForm& f = GetParam();
  TFixtureForm form(nullptr);
  form.SetName("Form1");
  form.SetCaption("before");
  auto* existing = new TPopupMenu(&form);
  existing->SetName("Existing");
  const std::string before = Testing::TextOf(form);
  const std::uint64_t limit = GetGraphicPixelLimit();
  // The limit is shared by the whole process, so it is put back right after each use. At 3 it
  // refuses the 2 x 2 picture and leaves the other rows alone.
  SetGraphicPixelLimit(3);
  // Caption = 'after' stands in front of the fault on purpose: a reader that changed the form as
  // it went along would have set the caption before failing, and the comparison with the earlier
  // text would show it.
  const std::string text = "object Form1: TFixtureForm\n  Caption = 'after'\n" + f.Body + "end\n";
  EXPECT_THAT([&] { Testing::ReadInto(form, text, "bad.dfm"); },
              ThrowsMessage<EReadError>(HasSubstr("bad.dfm: " + f.Message)));
  SetGraphicPixelLimit(limit);
  EXPECT_EQ(Testing::TextOf(form), before);
  // The one component left is Existing. Image1 and the like, read before the fault, must be gone
  // again.
  EXPECT_EQ(form.GetComponentCount(), 1);
  // The same form in binary is refused at an offset.
  TMemoryStream in(std::vector<std::uint8_t>(text.begin(), text.end())), binary;
  bool parsed = true;
  try {
    ObjectTextToBinary(in, binary);
  } catch (const EReadError&) {
    parsed = false;  // a fault of the text itself
  }
  if (parsed) {
    SetGraphicPixelLimit(3);
    binary.SetPosition(0);
    TReadOptions options;
    options.Where = "bad.res";
    // A position in the binary form is a byte offset that differs from row to row, so just the
    // start of the message is checked here.
    EXPECT_THAT([&] { ReadComponent(binary, form, options); },
                ThrowsMessage<EReadError>(HasSubstr("bad.res: offset ")));
    SetGraphicPixelLimit(limit);
    EXPECT_EQ(Testing::TextOf(form), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadComponentForms,
    ::testing::Values(
        TBadComponentForm{"UnknownClass", "  object X1: TNoSuchThing\n  end\n",
                          "line 3: X1: class TNoSuchThing not found"},
        TBadComponentForm{"UnknownProperty", "  object Image1: TImage\n    Strech = True\n  end\n",
                          "line 4: Image1.Strech: TImage has no property Strech"},
        TBadComponentForm{"UnknownSubProperty", "  Font.Colour = clRed\n",
                          "line 3: Form1.Font.Colour: TFont has no property Colour"},
        TBadComponentForm{"NotAnObject", "  Caption.Data = {00}\n",
                          "line 3: Form1.Caption.Data: Caption has no properties of its own"},
        TBadComponentForm{"WrongKind", "  object Image1: TImage\n    Stretch = 'yes'\n  end\n",
                          "line 4: Image1.Stretch: expected True or False, not a string"},
        TBadComponentForm{"NotAnIdent", "  object Image1: TImage\n    Align = alMiddle\n  end\n",
                          "line 4: Image1.Align: alMiddle is not a value of TAlign"},
        TBadComponentForm{"OutOfRange", "  object Image1: TImage\n    Left = 3000000000\n  end\n",
                          "line 4: Image1.Left: Invalid property value 3000000000"},
        TBadComponentForm{"BadSetElement", "  Font.Style = [fsBold, fsShadow]\n",
                          "line 3: Form1.Font.Style: fsShadow is not an element of TFontStyles"},
        TBadComponentForm{"Duplicate",
                          "  object Image1: TImage\n  end\n  object image1: TImage\n  end\n",
                          "line 5: image1: a component named image1 already exists"},
        TBadComponentForm{"ClashesWithTheForm", "  object Existing: TImage\n  end\n",
                          "line 3: Existing: a component named Existing already exists"},
        TBadComponentForm{"BadName", "  object Image1: TImage\n  end\n  object 2: TImage\n  end\n",
                          "line 5: expected the object's name or class"},
        TBadComponentForm{"MissingHandler",
                          "  object Image1: TImage\n    OnClick = Image1Clack\n  end\n",
                          "line 4: Image1.OnClick: Form1 (TFixtureForm) has no method Image1Clack"},
        TBadComponentForm{"HandlerOfAnotherType",
                          "  object Image1: TImage\n    OnMouseDown = Image1Click\n  end\n",
                          "line 4: Image1.OnMouseDown: method Image1Click does not take the "
                          "arguments of TMouseEvent"},
        TBadComponentForm{"MissingReference",
                          "  object Image1: TImage\n    PopupMenu = PopupMenu9\n  end\n",
                          "line 4: Image1.PopupMenu: no component named PopupMenu9 on the form"},
        TBadComponentForm{"ReferenceOfAnotherClass",
                          "  object Image1: TImage\n    PopupMenu = Image1\n  end\n",
                          "line 4: Image1.PopupMenu: Image1 is a TImage, not a TPopupMenu"},
        TBadComponentForm{"ObjectGivenAValue", "  Font = 'Arial'\n",
                          "line 3: Form1.Font: TFont takes no value of its own"},
        TBadComponentForm{"DamagedPicture",
                          "  object Image1: TImage\n    Picture.Data = "
                          "{07544269746D617004000000424D0000}\n  end\n",
                          "line 4: Image1.Picture.Data: "},
        TBadComponentForm{
            "PictureSizeCut",
            "  object Image1: TImage\n    Picture.Data = {07544269746D61700900}\n  end\n",
            "line 4: Image1.Picture.Data: the bitmap's size is cut short"},
        TBadComponentForm{
            "PictureSizeWrong",
            "  object Image1: TImage\n    Picture.Data = {07544269746D617009000000424D}\n  end\n",
            "line 4: Image1.Picture.Data: the bitmap's size is 9 bytes, but 2 follow"},
        TBadComponentForm{
            "OtherGraphic",
            "  object Image1: TImage\n    Picture.Data = {0A544A504547496D61676500000000}\n  end\n",
            "line 4: Image1.Picture.Data: graphics of class 'TJPEGImage' are not"},
        TBadComponentForm{"PictureOverTheLimit",
                          "  object Image1: TImage\n    " + PictureOfFourPixels() + "\n  end\n",
                          "line 4: Image1.Picture.Data: "},
        TBadComponentForm{"InheritedChild", "  inherited Image1: TImage\n  end\n",
                          "line 3: Image1: inherited and inline components are not supported"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Records, when told that loading is done, whether a component read after it is there already.
class TLoadWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  VCL_DECLARE_CLASS();
  // Later follows the watcher in the text. If Loaded came right after each component was read,
  // this lookup would find nothing and SawLater would stay false.
  void Loaded() override { SawLater = GetOwner()->FindComponent("Later") != nullptr; }
  bool SawLater = false;
};
VCL_IMPLEMENT_CLASS(TLoadWatcher, TComponent)

TEST_F(Filer, ComponentsHearLoadedOnceTheWholeFormIsRead) {
  RegisterClass(TLoadWatcher::ClassInfo());
  TFixtureForm form(nullptr);
  Testing::ReadInto(form,
                    "object Form1: TFixtureForm\n  object Watcher: TLoadWatcher\n  end\n"
                    "  object Later: TPopupMenu\n  end\nend\n");
  auto* watcher = dynamic_cast<TLoadWatcher*>(form.FindComponent("Watcher"));
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(watcher->SawLater);
}

// Counts the instances made of it.
class TCounted : public TComponent {
 public:
  // The count goes up in the constructor and does not go down on destruction, so an instance that
  // was made and thrown away still shows.
  explicit TCounted(TComponent* owner) : TComponent(owner) { ++Made; }
  VCL_DECLARE_CLASS();
  static inline int Made = 0;
};
VCL_IMPLEMENT_CLASS(TCounted, TComponent)

TEST_F(Filer, AToolReadsAFormOnce) {
  RegisterClass(TCounted::ClassInfo());
  TCounted::Made = 0;
  const std::unique_ptr<TComponent> root = ReadAnyForm(
      ParseTextForm("object Form1: TForm\n  object A: TCounted\n  end\nend\n", ""), nullptr);
  // A trial read before the real one would give 2.
  EXPECT_EQ(TCounted::Made, 1);
  EXPECT_NE(root->FindComponent("a"), nullptr);
}

TEST_F(Filer, APollThatRaisesStopsTheReadAndLeavesTheFormAsItWas) {
  struct TStop {};
  const std::string text =
      "object Form1: TFixtureForm\n  Caption = 'after'\n  object Image1: TImage\n  end\n"
      "  object Image2: TImage\n  end\nend\n";
  TFixtureForm form(nullptr);
  form.SetCaption("before");
  const std::string before = Testing::TextOf(form);
  int polls = 0;
  TReadOptions options;
  // The second call throws, so the read has already begun when it is broken off. TStop does not
  // derive from std::exception, which means the reader must let a foreign exception through and
  // still undo its work.
  options.Poll = [&] {
    if (++polls == 2) throw TStop();
  };
  TMemoryStream in(std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_THROW(ReadComponent(in, form, options), TStop);
  EXPECT_EQ(Testing::TextOf(form), before);
  EXPECT_EQ(form.GetComponentCount(), 0);
  // The lambda refers to this counter, so it has to restart from zero for the second call to throw
  // again.
  polls = 0;
  EXPECT_THROW(ReadAnyForm(ParseTextForm(text, ""), nullptr, options.Poll), TStop);
}

TEST_F(Filer, TheRootMustBeTheFormsClassOrABase) {
  TForm plain(nullptr);
  // The class in the text must be the class of the given form or one of its bases. A plain TForm
  // lacks what TFixtureForm adds, so this direction is refused, while the reverse one below
  // succeeds.
  EXPECT_THAT([&] { Testing::ReadInto(plain, "object Form1: TFixtureForm\nend\n", "a.dfm"); },
              ThrowsMessage<EReadError>(
                  HasSubstr("a.dfm: line 1: Form1: the form is a TFixtureForm; it cannot be read "
                            "into a TForm")));
  TFixtureForm fixture(nullptr);
  Testing::ReadInto(fixture, "object Form1: TForm\nend\n");
  EXPECT_EQ(fixture.GetName(), "Form1");
}

}  // namespace
}  // namespace Vcl
