/*
 * Tests property listing, lookup, access and stored rules against the platform's own class tables
 * and one small class made up here. The listing tests compare names in order, or entries by
 * address, so they notice a moved property as well as a missing one. The access tests work on live
 * forms, images and menus, and leave the full read and write check of a table to
 * Testing::ExpectRoundTrip.
 */
#include "vcl/TypInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PropertyTestKit.h"
#include "vcl/Classes.h"
#include "vcl/Controls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"

namespace Vcl {
namespace {

// Copies the names in list order, so that a mismatch prints readable text instead of pointers.
std::vector<std::string> Names(const TClassInfo& cls) {
  std::vector<std::string> names;
  for (const TPropInfo* p : GetPropList(cls)) names.emplace_back(p->Name);
  return names;
}

TEST(GetPropList, ListsTheBasesPropertiesFirst) {
  // The parentheses around the vector keep the preprocessor from splitting the braced list at its
  // commas into extra macro arguments.
  EXPECT_EQ(Names(TComponent::ClassInfo()), (std::vector<std::string>{"Name", "Tag"}));
  EXPECT_EQ(Names(TForm::ClassInfo()),
            (std::vector<std::string>{
                "Name",       "Tag",         "Left",           "Top",           "Width",
                "Height",     "Hint",        "Caption",        "ClientHeight",  "ClientWidth",
                "Color",      "Font",        "BorderStyle",    "BorderIcons",   "Position",
                "FormStyle",  "WindowState", "Scaled",         "AutoScroll",    "KeyPreview",
                "Visible",    "ShowHint",    "OldCreateOrder", "PixelsPerInch", "TextHeight",
                "OnActivate", "OnCreate",    "OnDeactivate",   "OnDestroy",     "OnHide",
                "OnPaint",    "OnResize",    "OnShow"}));
  const std::vector<std::string> image = {"Name",           "Tag",
                                          "Left",           "Top",
                                          "Width",          "Height",
                                          "Hint",           "Align",
                                          "AutoSize",       "Center",
                                          "DragCursor",     "DragMode",
                                          "Enabled",        "IncrementalDisplay",
                                          "ParentShowHint", "Picture",
                                          "PopupMenu",      "ShowHint",
                                          "Stretch",        "Transparent",
                                          "Visible",        "OnClick",
                                          "OnDblClick",     "OnDragDrop",
                                          "OnDragOver",     "OnEndDrag",
                                          "OnMouseDown",    "OnMouseMove",
                                          "OnMouseUp",      "OnProgress",
                                          "OnStartDrag"};
  EXPECT_EQ(Names(TImage::ClassInfo()), image);
}

TEST(GetPropList, ARedeclaredPropertyKeepsItsPlaceAndTakesTheNewEntry) {
  // "LEFT" differs in case from the inherited "Left" on purpose: it must still count as a
  // redeclaration, while "extra" is new.
  static const TPropInfo redeclared[] = {
      {.Name = "extra", .TypeName = "Integer"},
      {.Name = "LEFT", .TypeName = "Integer", .Default = 7},
  };
  static const TClassInfo derived{
      .Name = "TDerived", .Parent = &TControl::ClassInfo(), .Properties = redeclared};
  const std::vector<const TPropInfo*> list = GetPropList(derived);
  // Seven inherited properties plus "extra" make eight; "LEFT" adds none. ASSERT stops the test
  // here on a wrong size, before list[7] could read past the end.
  ASSERT_EQ(list.size(), 8u);
  // Left stands third, after Name and Tag, so its replacement must sit at index 2 although the
  // table declares it second.
  EXPECT_EQ(list[2], &redeclared[1]);
  EXPECT_EQ(list[7], &redeclared[0]);
  EXPECT_EQ(GetPropInfo(derived, "left"), &redeclared[1]);
  EXPECT_EQ(GetPropInfo(derived, "Top"), GetPropInfo(TControl::ClassInfo(), "Top"));
  EXPECT_EQ(GetPropInfo(derived, "Nothing"), nullptr);
}

TEST(PropertyAccess, WrongKindsAndValuesRaise) {
  TImage image(nullptr);
  const TPropInfo& align = *GetPropInfo(TImage::ClassInfo(), "Align");
  EXPECT_THROW(GetStrProp(&image, align), EPropertyError);
  EXPECT_THROW(SetOrdProp(&image, align, alClient + 1), EPropertyError);
  // The low 32 bits of 1LL << 40 are all zero, so a setter that narrowed before checking would
  // take this as a width of 0 and not raise.
  EXPECT_THROW(SetOrdProp(&image, *GetPropInfo(TImage::ClassInfo(), "Width"), 1LL << 40),
               EPropertyError);
  EXPECT_THROW(SetOrdProp(&image, *GetPropInfo(TImage::ClassInfo(), "DragCursor"), 40000),
               EPropertyError);
  // A rejected write must leave the old value in place, here the initial alNone.
  EXPECT_EQ(image.GetAlign(), alNone);
}

TEST(PropertyAccess, StoredRules) {
  TForm form(nullptr);
  // Declared after form, image is destroyed first and leaves its owner; in the other order the
  // form would delete an object on the stack.
  TImage image(&form);
  const TPropInfo& showHint = *GetPropInfo(TImage::ClassInfo(), "ShowHint");
  // Taken from the parent, ShowHint is not the control's own to store.
  EXPECT_FALSE(IsStoredProp(&image, showHint));
  // Setting the value explicitly makes it the control's own, which turns the stored rule's answer
  // to true.
  image.SetShowHint(true);
  EXPECT_TRUE(IsStoredProp(&image, showHint));
  // These count as stored on an image where none of them was set. The streamed name tells which
  // one failed.
  for (const char* name : {"Enabled", "Visible", "OnClick", "Picture"})
    EXPECT_TRUE(IsStoredProp(&image, *GetPropInfo(TImage::ClassInfo(), name))) << name;
}

TEST(PropertyAccess, RoundTripOverEveryPlatformTable) {
  TForm form(nullptr);
  Testing::ExpectRoundTrip(form, TForm::ClassInfo());
  TImage image(&form);
  Testing::ExpectRoundTrip(image, TImage::ClassInfo());
  TPopupMenu menu(&form);
  Testing::ExpectRoundTrip(menu, TPopupMenu::ClassInfo());
  for (const TClassInfo* cls : {&TComponent::ClassInfo(), &TControl::ClassInfo(),
                                &TWinControl::ClassInfo(), &TGraphicControl::ClassInfo()}) {
    SCOPED_TRACE(std::string(cls->Name));
    // The form owns what the factory makes and frees it at the end of the test, so there is no
    // delete here.
    TComponent* made = cls->Create(&form);
    // Compares addresses, which works because ClassInfo returns a reference to one object per
    // class; a factory that made another class would fail here.
    EXPECT_EQ(&made->ClassType(), cls);
    Testing::ExpectRoundTrip(*made, *cls);
  }
}

}  // namespace
}  // namespace Vcl
