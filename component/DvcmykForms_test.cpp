// TDvCMYKImage streamed with its form: every property, and the plates' data.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Dvcmyk.h"
#include "FormTestKit.h"
#include "vcl/Filer.h"
#include "vcl/Menus.h"
#include "vcl/Registry.h"

namespace {

using Dvcmyk::TDvCMYKImage;
using ::testing::HasSubstr;
using Vcl::Testing::TFixtureForm;

class DvcmykForms : public ::testing::Test {
 protected:
  // Reading a form from text creates its objects from class names, so both classes have to be
  // known first. This runs before every test, hence repeatedly in one process.
  void SetUp() override {
    Vcl::RegisterClass(TFixtureForm::ClassInfo());
    Vcl::RegisterClass(TDvCMYKImage::ClassInfo());
  }
};

// A form with the component, every property set, the four plates bound and filled.
struct TDesigned {
  TFixtureForm Form{nullptr};
  TDvCMYKImage* Image = nullptr;
  // Declared after Form and so destroyed before it: the plates' free notifications unbind them
  // while the image, which Form owns, still exists.
  Vcl::TBitmap Plates[4];

  TDesigned() {
    Form.SetName("Form1");
    auto* menu = new Vcl::TPopupMenu(&Form);
    menu->SetName("PopupMenu1");
    Image = new TDvCMYKImage(&Form);
    Image->SetName("Image1");
    Image->SetParent(&Form);
    // Comes before the binding, which takes each plate's size from the control: 6 x 3 pixels here.
    Image->SetBounds(4, 5, 6, 3);
    Image->SetCBitMap(&Plates[0]);
    Image->SetMBitMap(&Plates[1]);
    Image->SetYBitMap(&Plates[2]);
    Image->SetKBitMap(&Plates[3]);
    Vcl::Testing::SetEveryProperty(*Image, Image->ClassType(), Form, menu);
  }
};

TEST_F(DvcmykForms, EveryPropertyRoundTripsAndTheBoundPlatesAreWritten) {
  TDesigned d;
  const std::string text = Vcl::Testing::TextOf(d.Form);
  for (const char* plate : {"CBitMap", "MBitMap", "YBitMap", "KBitMap"})
    EXPECT_THAT(text, HasSubstr(std::string("    ") + plate + ".Data = {\r\n")) << plate;

  // Read into an instance whose plates are bound: the data goes into those bitmaps.
  TFixtureForm form(nullptr);
  (new Vcl::TPopupMenu(&form))->SetName("PopupMenu1");
  // Has its own form with a PopupMenu1, because the stream below holds the image alone and its
  // PopupMenu reference is resolved by name.
  auto* image = new TDvCMYKImage(&form);
  image->SetName("Image1");
  Vcl::TBitmap plates[4];
  image->SetCBitMap(&plates[0]);
  image->SetMBitMap(&plates[1]);
  image->SetYBitMap(&plates[2]);
  image->SetKBitMap(&plates[3]);
  Vcl::TMemoryStream one(Vcl::Testing::BinaryOf(*d.Image));
  Vcl::ReadComponent(one, *image);
  Vcl::Testing::ExpectSameProperties(*d.Image, *image, TDvCMYKImage::ClassInfo());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Vcl::Testing::BmpBytes(plates[i]), Vcl::Testing::BmpBytes(d.Plates[i])) << i;
}

// The reader creates the image itself, so no plate is bound when the data arrives. The data must
// be dropped without a bitmap being made for it, while the other properties still come through.
TEST_F(DvcmykForms, ANewComponentReadsWithoutPlatesAndNeverMakesOne) {
  TDesigned d;
  TFixtureForm form(nullptr);
  Vcl::Testing::ReadInto(form, Vcl::Testing::TextOf(d.Form));
  auto* image = dynamic_cast<TDvCMYKImage*>(form.FindComponent("Image1"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetCBitMap(), nullptr);
  EXPECT_EQ(image->GetMBitMap(), nullptr);
  EXPECT_EQ(image->GetYBitMap(), nullptr);
  EXPECT_EQ(image->GetKBitMap(), nullptr);
  EXPECT_EQ(image->GetWidth(), d.Image->GetWidth());
  EXPECT_EQ(image->GetStretch(), d.Image->GetStretch());
  // Written again, the form holds no plate data.
  EXPECT_THAT(Vcl::Testing::TextOf(form), ::testing::Not(HasSubstr("BitMap.Data")));
}

TEST_F(DvcmykForms, DamagedPlateDataIsRefusedEvenWhenUnbound) {
  TFixtureForm form(nullptr);
  EXPECT_THAT(
      [&] {
        // The data starts with its size in four bytes, lowest first: 04 00 00 00 announces 4
        // bytes, but just the one byte 42 follows.
        Vcl::Testing::ReadInto(form,
                               "object Form1: TFixtureForm\n  object Image1: TDvCMYKImage\n"
                               "    KBitMap.Data = {0400000042}\n  end\nend\n",
                               "plates.dfm");
      },
      testing::ThrowsMessage<Vcl::EReadError>(HasSubstr(
          "plates.dfm: line 3: Image1.KBitMap.Data: the bitmap's size is 4 bytes, but 1 follow")));
  // The failed read must also take back Image1, which had been created before its third line was
  // reached.
  EXPECT_EQ(form.GetComponentCount(), 0);
}

}  // namespace
