/*
 * Tests the property table of a class by writing each published property through its type-erased
 * accessor and reading it back. ExpectRoundTrip picks the check by the kind of property, and for
 * events takes a handler from EventKits by the name of the event type. The object does not come
 * back unchanged: ordinals are restored, but strings end empty, object references nil and events
 * without a handler. A failed ASSERT ends the walk, so later properties stay untested, while a
 * failed EXPECT lets it go on. A new event type needs a kit, and a new object type a branch.
 */
#pragma once
// For tests: a write-then-read round trip over every published property of a class, through the
// type-erased accessors of its table.

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "vcl/Controls.h"
#include "vcl/Graphics.h"
#include "vcl/Menus.h"
#include "vcl/TypInfo.h"

namespace Vcl::Testing {

// An event handler of one event type: made to count its calls, and called through a std::any.
struct EventKit {
  // Returns a std::any holding a handler that adds one to *calls each time it runs; the counter
  // must outlive the handler.
  std::function<std::any(int* calls)> Make;
  // Unwraps the handler and calls it with sender and fixed sample arguments. The std::any must
  // hold exactly the event type of this kit, or std::any_cast throws.
  std::function<void(const std::any& handler, TObject* sender)> Call;
};

// F is the event type, and args are the sample arguments that follow the sender. They are copied
// into the Call lambda, so the kit can outlive this call.
template <class F, class... Args>
EventKit MakeEventKit(Args... args) {
  // The generic parameter pack accepts the arguments of whatever signature F has and ignores them.
  return {[](int* calls) { return std::any(F([calls](auto&&...) { ++*calls; })); },
          [args...](const std::any& handler, TObject* sender) mutable {
            std::any_cast<const F&>(handler)(sender, args...);
          }};
}

inline const std::map<std::string, EventKit, std::less<>>& EventKits() {
  // These two serve as the variables that the reference parameters of the drag events bind to.
  // Being static, they can be used by the lambdas below without a capture.
  static TDragObject* drag = nullptr;
  static bool accept = false;
  static const std::map<std::string, EventKit, std::less<>> kits = {
      {"TNotifyEvent",
       {[](int* calls) { return std::any(TNotifyEvent([calls](TObject*) { ++*calls; })); },
        [](const std::any& h, TObject* s) { std::any_cast<const TNotifyEvent&>(h)(s); }}},
      {"TDragDropEvent", MakeEventKit<TDragDropEvent>(static_cast<TObject*>(nullptr), 1, 2)},
      {"TDragOverEvent",
       {[](int* calls) {
          return std::any(TDragOverEvent(
              [calls](TObject*, TObject*, int, int, TDragState, bool&) { ++*calls; }));
        },
        [](const std::any& h, TObject* s) {
          std::any_cast<const TDragOverEvent&>(h)(s, nullptr, 1, 2, dsDragMove, accept);
        }}},
      {"TEndDragEvent", MakeEventKit<TEndDragEvent>(static_cast<TObject*>(nullptr), 1, 2)},
      {"TMouseEvent", MakeEventKit<TMouseEvent>(mbLeft, TShiftState{ssShift}, 1, 2)},
      {"TMouseMoveEvent", MakeEventKit<TMouseMoveEvent>(TShiftState{ssCtrl}, 1, 2)},
      {"TStartDragEvent",
       {[](int* calls) {
          return std::any(TStartDragEvent([calls](TObject*, TDragObject*&) { ++*calls; }));
        },
        [](const std::any& h, TObject* s) { std::any_cast<const TStartDragEvent&>(h)(s, drag); }}},
      {"TProgressEvent", MakeEventKit<TProgressEvent>(psRunning, std::uint8_t{50}, true,
                                                      TRect{0, 0, 1, 1}, std::string("x"))},
  };
  return kits;
}

// Writes a value different from the current one into every published property of instance (an
// object of class cls) and reads it back; then writes nil / no handler where the kind has one.
inline void ExpectRoundTrip(TObject& instance, const TClassInfo& cls) {
  for (const TPropInfo* prop : GetPropList(cls)) {
    SCOPED_TRACE(std::string(cls.Name) + "." + std::string(prop->Name));
    // Looking the name up must lead to this very entry, compared by address; if two entries shared
    // a name, one of them would fail here.
    ASSERT_EQ(GetPropInfo(cls, prop->Name), prop);
    // A property whose storing is decided by a method must have that method. It is called once to
    // show that it runs, and its answer is not checked.
    if (prop->Stored == TStoredKind::Method) {
      ASSERT_NE(prop->IsStored, nullptr);
      (void)IsStoredProp(&instance, *prop);
    }
    switch (prop->Kind) {
      case TTypeKind::tkInteger:
      case TTypeKind::tkEnumeration:
      case TTypeKind::tkSet: {
        const std::int64_t old = GetOrdProp(&instance, *prop);
        // A set toggles its lowest element, so 5 becomes 4; other ordinals go up by one. At the
        // top of a range the setter raises EPropertyError and old - 1 is used: with 3 as the last
        // value, 4 is refused and 2 is written.
        std::int64_t value = prop->Kind == TTypeKind::tkSet ? old ^ 1 : old + 1;
        try {
          SetOrdProp(&instance, *prop, value);
        } catch (const EPropertyError&) {
          value = old - 1;
          // This second attempt is outside the try block, so a refusal here leaves the function
          // and fails the test.
          SetOrdProp(&instance, *prop, value);
        }
        EXPECT_EQ(GetOrdProp(&instance, *prop), value);
        SetOrdProp(&instance, *prop, old);
        EXPECT_EQ(GetOrdProp(&instance, *prop), old);
        break;
      }
      case TTypeKind::tkLString: {
        SetStrProp(&instance, *prop, "Value7");
        EXPECT_EQ(GetStrProp(&instance, *prop), "Value7");
        SetStrProp(&instance, *prop, "");
        EXPECT_EQ(GetStrProp(&instance, *prop), "");
        break;
      }
      case TTypeKind::tkClass: {
        if (prop->TypeName == "TBitmap") {
          TBitmap bitmap;
          SetObjectProp(&instance, *prop, std::any(&bitmap));
          EXPECT_EQ(AnyToObject<TBitmap>(GetObjectProp(&instance, *prop)), &bitmap);
          // The property refers to the local bitmap itself, so it must be set to nil before that
          // bitmap goes out of scope.
          SetObjectProp(&instance, *prop, std::any(static_cast<TBitmap*>(nullptr)));
          EXPECT_EQ(AnyToObject<TBitmap>(GetObjectProp(&instance, *prop)), nullptr);
        } else if (prop->TypeName == "TPicture") {
          // A picture property copies the value into the object's own picture.
          TPicture picture;
          picture.GetBitmap()->SetPixelFormat(pf24bit);
          picture.GetBitmap()->SetSize(3, 2);
          SetObjectProp(&instance, *prop, std::any(&picture));
          TPicture* own = AnyToObject<TPicture>(GetObjectProp(&instance, *prop));
          ASSERT_NE(own, nullptr);
          EXPECT_NE(own, &picture);
          EXPECT_EQ(own->GetWidth(), 3);
          EXPECT_EQ(own->GetHeight(), 2);
          // Writing nil empties the object's own picture but does not remove it, which is why the
          // next line can still read a width of 0.
          SetObjectProp(&instance, *prop, std::any(static_cast<TPicture*>(nullptr)));
          EXPECT_EQ(AnyToObject<TPicture>(GetObjectProp(&instance, *prop))->GetWidth(), 0);
        } else if (prop->TypeName == "TFont") {
          // A font property copies the value into the object's own font.
          TFont font;
          font.SetHeight(-20);
          // Fetched before the write, so that the check below can show the font object stayed the
          // same and only its contents changed.
          TFont* own = AnyToObject<TFont>(GetObjectProp(&instance, *prop));
          ASSERT_NE(own, nullptr);
          SetObjectProp(&instance, *prop, std::any(&font));
          EXPECT_EQ(AnyToObject<TFont>(GetObjectProp(&instance, *prop)), own);
          EXPECT_EQ(own->GetHeight(), -20);
          ExpectRoundTrip(*own, TFont::ClassInfo());
        } else if (prop->TypeName == "TPopupMenu") {
          auto menu = std::make_unique<TPopupMenu>(nullptr);
          SetObjectProp(&instance, *prop, std::any(menu.get()));
          EXPECT_EQ(AnyToObject<TPopupMenu>(GetObjectProp(&instance, *prop)), menu.get());
          menu.reset();  // a freed menu is no longer referred to
          EXPECT_EQ(AnyToObject<TPopupMenu>(GetObjectProp(&instance, *prop)), nullptr);
        } else {
          ADD_FAILURE() << "no test value for type " << prop->TypeName;
        }
        // An int is no object pointer of any type, so each class property must refuse it.
        EXPECT_THROW(SetObjectProp(&instance, *prop, std::any(42)), EPropertyError);
        break;
      }
      case TTypeKind::tkMethod: {
        auto kit = EventKits().find(prop->TypeName);
        // Fatal, because the iterator is dereferenced below.
        ASSERT_NE(kit, EventKits().end()) << "no test handler for type " << prop->TypeName;
        int calls = 0;
        SetMethodProp(&instance, *prop, kit->second.Make(&calls));
        const std::any back = GetMethodProp(&instance, *prop);
        ASSERT_TRUE(back.has_value());
        kit->second.Call(back, &instance);
        EXPECT_EQ(calls, 1);
        // Clears the handler while calls still exists, since the handler holds a pointer to that
        // local counter.
        SetMethodProp(&instance, *prop, std::any());
        EXPECT_FALSE(GetMethodProp(&instance, *prop).has_value());
        EXPECT_THROW(SetMethodProp(&instance, *prop, std::any(42)), EPropertyError);
        break;
      }
    }
  }
}

}  // namespace Vcl::Testing
