/*
 * Fills an object with values other than its defaults, writes a component as a text or binary
 * form, and compares two objects property by property. SetEveryProperty and ExpectSameProperties
 * walk the property list of a class and recurse into sub-objects, so a kind of property added to
 * one needs a branch in the other. Events are assigned by name: FixtureHandlerFor turns an event
 * type into a method name, which is then looked up in the class of the fixture form. A new event
 * type therefore needs a method, an entry in kFixtureMethods and an entry in that map.
 */
#pragma once
// For tests: a form class with a published method for every event type, and a round trip of
// every published property of a component through the form formats. Include in one source file
// of a test binary.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "vcl/Classes.h"
#include "vcl/Controls.h"
#include "vcl/Filer.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Registry.h"
#include "vcl/Streams.h"
#include "vcl/TypInfo.h"

namespace Vcl::Testing {

// A designed form as an application declares it: its class and its event handlers.
class TFixtureForm : public TForm {
 public:
  using TForm::TForm;
  VCL_DECLARE_CLASS();

  // Counts the calls of Image1Click, so a test can tell that a handler bound by name has run on
  // this form.
  int Clicks = 0;
  void Image1Click(TObject*) { ++Clicks; }
  // The handlers from here on do nothing; they give each remaining event type a method with a
  // matching signature to bind to.
  void FormDragDrop(TObject*, TObject*, int, int) {}
  void FormDragOver(TObject*, TObject*, int, int, TDragState, bool&) {}
  void FormEndDrag(TObject*, TObject*, int, int) {}
  void FormMouse(TObject*, TMouseButton, TShiftState, int, int) {}
  void FormMouseMove(TObject*, TShiftState, int, int) {}
  void FormStartDrag(TObject*, TDragObject*&) {}
  void FormProgress(TObject*, TProgressStage, std::uint8_t, bool, const TRect&,
                    const std::string&) {}
};

inline constexpr TMethodInfo kFixtureMethods[] = {
    PublishedMethod<TFixtureForm, TNotifyEvent, &TFixtureForm::Image1Click>("Image1Click"),
    PublishedMethod<TFixtureForm, TDragDropEvent, &TFixtureForm::FormDragDrop>("FormDragDrop"),
    PublishedMethod<TFixtureForm, TDragOverEvent, &TFixtureForm::FormDragOver>("FormDragOver"),
    PublishedMethod<TFixtureForm, TEndDragEvent, &TFixtureForm::FormEndDrag>("FormEndDrag"),
    PublishedMethod<TFixtureForm, TMouseEvent, &TFixtureForm::FormMouse>("FormMouse"),
    PublishedMethod<TFixtureForm, TMouseMoveEvent, &TFixtureForm::FormMouseMove>("FormMouseMove"),
    PublishedMethod<TFixtureForm, TStartDragEvent, &TFixtureForm::FormStartDrag>("FormStartDrag"),
    PublishedMethod<TFixtureForm, TProgressEvent, &TFixtureForm::FormProgress>("FormProgress"),
};

// Attaches the method table to the class, which is how SetEveryProperty finds a handler from the
// form's class and a name.
VCL_IMPLEMENT_CLASS(TFixtureForm, TForm, .Methods = kFixtureMethods)

// The published method of TFixtureForm for each event type.
inline std::string FixtureHandlerFor(std::string_view eventType) {
  // The transparent comparison std::less<> lets find take the string_view without building a
  // std::string.
  static const std::map<std::string, std::string, std::less<>> names = {
      {"TNotifyEvent", "Image1Click"},      {"TDragDropEvent", "FormDragDrop"},
      {"TDragOverEvent", "FormDragOver"},   {"TEndDragEvent", "FormEndDrag"},
      {"TMouseEvent", "FormMouse"},         {"TMouseMoveEvent", "FormMouseMove"},
      {"TStartDragEvent", "FormStartDrag"}, {"TProgressEvent", "FormProgress"}};
  auto it = names.find(eventType);
  // An empty name means an unknown event type; SetEveryProperty turns it into a fatal test
  // failure.
  return it != names.end() ? it->second : std::string();
}

// Returns a w x h 24-bit bitmap whose pixels all differ.
inline void FillBitmap(TBitmap& bitmap, int w, int h, int salt) {
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(w, h);
  // Three bytes per pixel, each salt + 7 * y + x cut to 8 bits: with w 3, h 2 and salt 40, row 0
  // holds 40 to 48 and row 1 holds 47 to 55.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x)
      bitmap.GetScanline(y)[x] = static_cast<std::uint8_t>(salt + 7 * y + x);
}

// Gives no bytes for an empty bitmap, so two empty ones compare equal without being saved.
inline std::vector<std::uint8_t> BmpBytes(const TBitmap& bitmap) {
  if (bitmap.Empty()) return {};
  TMemoryStream s;
  bitmap.SaveToStream(s);
  return s.GetBytes();
}

// Sets every published property of obj (of class cls, on form) that a form stores to a value
// other than its default: ordinals to another value in range, strings to a text, pictures and
// bound bitmaps to a small picture, fonts through their own properties, references to ref, and
// events to form's published methods.
inline void SetEveryProperty(TObject& obj, const TClassInfo& cls, TFixtureForm& form,
                             TComponent* ref) {
  for (const TPropInfo* p : GetPropList(cls)) {
    SCOPED_TRACE(std::string(cls.Name) + "." + std::string(p->Name));
    if (p->Stored == TStoredKind::Never) continue;
    switch (p->Kind) {
      case TTypeKind::tkInteger:
      case TTypeKind::tkEnumeration:
      case TTypeKind::tkSet: {
        const std::int64_t old = GetOrdProp(&obj, *p);
        const std::int64_t base = p->Default.value_or(old);
        bool set = false;
        // Tries values near the base until the setter accepts one; EPropertyError only means
        // trying the next. A base of 5 gives 4, 8, 2, then 1. For a set, base ^ 1 toggles its
        // lowest element.
        for (std::int64_t candidate : {base ^ 1, base + 3, base - 3, std::int64_t{1}}) {
          if (candidate == base) continue;
          try {
            SetOrdProp(&obj, *p, candidate);
            set = true;
            break;
          } catch (const EPropertyError&) {
          }
        }
        EXPECT_TRUE(set);
        break;
      }
      case TTypeKind::tkLString:
        // The text holds a quote, a line break and a byte above 127, which a text form cannot
        // write as plain quoted characters.
        SetStrProp(&obj, *p, "It's " + std::string(p->Name) + "\r\n\xE9");
        break;
      case TTypeKind::tkClass:
        if (p->TypeName == "TPicture") {
          TPicture picture;
          FillBitmap(*picture.GetBitmap(), 3, 2, 40);
          SetObjectProp(&obj, *p, std::any(&picture));
        } else if (p->TypeName == "TBitmap") {
          // A bound bitmap is repainted in place at its present size; where none is bound, the
          // property stays as it is.
          if (TBitmap* bound = AnyToObject<TBitmap>(GetObjectProp(&obj, *p)))
            FillBitmap(*bound, bound->GetWidth(), bound->GetHeight(), 90);
        } else if (p->GetObjRef != nullptr && p->RefClass().InheritsFrom(TComponent::ClassInfo())) {
          // Component references must be handled before the general GetObjRef branch, which would
          // otherwise recurse into the referenced component and change its properties.
          p->SetObjRef(&obj, ref);
        } else if (p->GetObjRef != nullptr) {
          TObject* sub = p->GetObjRef(&obj);
          ASSERT_NE(sub, nullptr);
          SetEveryProperty(*sub, sub->ClassType(), form, ref);
        } else {
          ADD_FAILURE() << "no test value for " << p->TypeName;
        }
        break;
      case TTypeKind::tkMethod: {
        const std::string name = FixtureHandlerFor(p->TypeName);
        ASSERT_FALSE(name.empty()) << "no fixture handler for " << p->TypeName;
        // The name must also be listed in kFixtureMethods, as the result of the lookup is used
        // directly.
        SetMethodProp(&obj, *p, FindMethodInfo(form.ClassType(), name)->Bind(&form, name));
        break;
      }
    }
  }
}

// Expects every published property of a and b (both of class cls) to hold the same value.
inline void ExpectSameProperties(const TObject& a, const TObject& b, const TClassInfo& cls) {
  // Unlike SetEveryProperty, this does not skip properties that are never stored, so those must
  // agree in both objects too.
  for (const TPropInfo* p : GetPropList(cls)) {
    SCOPED_TRACE(std::string(cls.Name) + "." + std::string(p->Name));
    switch (p->Kind) {
      case TTypeKind::tkInteger:
      case TTypeKind::tkEnumeration:
      case TTypeKind::tkSet:
        EXPECT_EQ(GetOrdProp(&a, *p), GetOrdProp(&b, *p));
        break;
      case TTypeKind::tkLString:
        EXPECT_EQ(GetStrProp(&a, *p), GetStrProp(&b, *p));
        break;
      case TTypeKind::tkClass:
        if (p->TypeName == "TPicture") {
          EXPECT_EQ(BmpBytes(*AnyToObject<TPicture>(GetObjectProp(&a, *p))->GetBitmap()),
                    BmpBytes(*AnyToObject<TPicture>(GetObjectProp(&b, *p))->GetBitmap()));
        } else if (p->TypeName == "TBitmap") {
          const TBitmap* x = AnyToObject<TBitmap>(GetObjectProp(&a, *p));
          const TBitmap* y = AnyToObject<TBitmap>(GetObjectProp(&b, *p));
          EXPECT_EQ(x == nullptr, y == nullptr);
          if (x != nullptr && y != nullptr) {
            EXPECT_EQ(BmpBytes(*x), BmpBytes(*y));
          }
        } else if (p->GetObjRef != nullptr && p->RefClass().InheritsFrom(TComponent::ClassInfo())) {
          const auto* x = static_cast<const TComponent*>(p->GetObjRef(&a));
          const auto* y = static_cast<const TComponent*>(p->GetObjRef(&b));
          ASSERT_EQ(x == nullptr, y == nullptr);
          if (x != nullptr) {
            // Referenced components are compared by name, not by address, so a and b may belong to
            // separate component trees.
            EXPECT_EQ(x->GetName(), y->GetName());
          }
        } else if (p->GetObjRef != nullptr) {
          // The class comes from the sub-object of a, and its property table is applied to both
          // sides.
          ExpectSameProperties(*p->GetObjRef(&a), *p->GetObjRef(&b), p->GetObjRef(&a)->ClassType());
        }
        break;
      case TTypeKind::tkMethod: {
        TMethodRef x, y;
        const bool hx = p->GetMethodRef(&a, x), hy = p->GetMethodRef(&b, y);
        // Compares whether a handler is set and its name, but not the object it is bound to, so
        // two form instances can match.
        EXPECT_EQ(hx, hy);
        EXPECT_EQ(x.Name, y.Name);
        break;
      }
    }
  }
}

inline std::string TextOf(const TComponent& root) {
  TMemoryStream s;
  WriteComponent(s, root, TFormFormat::Text);
  return std::string(s.GetBytes().begin(), s.GetBytes().end());
}

inline std::vector<std::uint8_t> BinaryOf(const TComponent& root) {
  TMemoryStream s;
  WriteComponent(s, root, TFormFormat::Binary);
  return s.GetBytes();
}

inline void ReadInto(TComponent& root, std::string_view text, const std::string& where = "") {
  TReadOptions options;
  // The same name goes to the parser and to the reader's options, so both stages are given the
  // same source.
  options.Where = where;
  ReadComponent(ParseTextForm(text, where), root, options);
}

}  // namespace Vcl::Testing
