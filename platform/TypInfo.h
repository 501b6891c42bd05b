#pragma once
// Run-time class information: each class's name, base, factory and table of published properties.
// The tables are data, so that streaming, the designer and tests all walk the same description.

#include <any>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace Vcl {

class TObject;
class TComponent;

// What kind of value a published property holds. Boolean is an enumeration (false 0, true 1).
enum class TTypeKind { tkInteger, tkEnumeration, tkClass, tkMethod, tkLString };

// How a property's "stored" rule is decided.
enum class TStoredKind { Always, Never, Method };

// One published property: its name, declared type, accessors, declared default and stored rule.
struct TPropInfo {
  std::string_view Name = {};      // e.g. "CBitMap"
  std::string_view TypeName = {};  // e.g. "TBitmap", "Boolean", "TNotifyEvent"
  TTypeKind Kind = TTypeKind::tkInteger;
  std::string_view ReaderName = {};  // the field or method read, e.g. "FCPlate"
  std::string_view WriterName = {};  // the field or method written, e.g. "SetCBitMap"
  std::optional<std::int64_t> Default = std::nullopt;  // none when the class declares no default
  TStoredKind Stored = TStoredKind::Always;
  std::string_view StoredName = {};  // the method deciding it, e.g. "IsEnabledStored"
  // Type-erased accessors over an instance of the declaring class (or a descendant); only the
  // pair of the property's kind is set. Integer, enumeration and Boolean values go through the
  // int64 pair, strings through the string pair. A class property's value is a typed pointer in a
  // std::any (e.g. TBitmap*; an empty any or a null pointer is nil); an event's value is its
  // std::function in a std::any (empty = no handler). NOTE: a std::any of another type raises
  // EPropertyError in SetObject / SetMethod.
  std::int64_t (*GetOrd)(const TObject*) = nullptr;
  void (*SetOrd)(TObject*, std::int64_t) = nullptr;
  std::string (*GetStr)(const TObject*) = nullptr;
  void (*SetStr)(TObject*, const std::string&) = nullptr;
  std::any (*GetObject)(const TObject*) = nullptr;
  void (*SetObject)(TObject*, const std::any&) = nullptr;
  std::any (*GetMethod)(const TObject*) = nullptr;
  void (*SetMethod)(TObject*, const std::any&) = nullptr;
  bool (*IsStored)(const TObject*) = nullptr;  // for TStoredKind::Method
};

// A class as the registry and the designer know it.
struct TClassInfo {
  std::string_view Name = {};                          // e.g. "TDvCMYKImage"
  const TClassInfo* Parent = nullptr;                  // null for TObject
  TComponent* (*Create)(TComponent* owner) = nullptr;  // null for classes that are not components
  std::span<const TPropInfo> Properties = {};          // the ones this class declares, in order

  // True when this class is cls or derives from it.
  bool InheritsFrom(const TClassInfo& cls) const {
    for (const TClassInfo* c = this; c != nullptr; c = c->Parent)
      if (c == &cls) return true;
    return false;
  }
};

// Returns every published property of the class in streaming order: the root base's first, each
// class's new ones after its base's. A property that a class declares again keeps its base's
// place and is described by the most derived declaration.
std::vector<const TPropInfo*> GetPropList(const TClassInfo& cls);

// Returns the most derived declaration of the named published property (names compare without
// regard to case), or null when the class has none.
const TPropInfo* GetPropInfo(const TClassInfo& cls, std::string_view name);

// Returns whether the property's value is written when instance is streamed.
bool IsStoredProp(const TObject* instance, const TPropInfo& prop);

// Read or write a property through its table entry; raise EPropertyError naming the class and the
// property when the property is not of the accessor's kind.
std::int64_t GetOrdProp(const TObject* instance, const TPropInfo& prop);
void SetOrdProp(TObject* instance, const TPropInfo& prop, std::int64_t value);
std::string GetStrProp(const TObject* instance, const TPropInfo& prop);
void SetStrProp(TObject* instance, const TPropInfo& prop, const std::string& value);
std::any GetObjectProp(const TObject* instance, const TPropInfo& prop);
void SetObjectProp(TObject* instance, const TPropInfo& prop, const std::any& value);
std::any GetMethodProp(const TObject* instance, const TPropInfo& prop);
void SetMethodProp(TObject* instance, const TPropInfo& prop, const std::any& value);

// Raises EPropertyError for a value of the wrong type (type names as the compiler spells them).
[[noreturn]] void ThrowInvalidPropertyValue(const char* expected, const char* given);

// Returns the typed pointer held by a class property's value; nil for an empty any; raises
// EPropertyError "Invalid property value" when it holds anything else.
template <class T>
T* AnyToObject(const std::any& value) {
  if (!value.has_value()) return nullptr;
  if (const auto* p = std::any_cast<T*>(&value)) return *p;
  if (value.type() == typeid(std::nullptr_t)) return nullptr;
  ThrowInvalidPropertyValue(typeid(T*).name(), value.type().name());
}

// Returns the std::function held by an event's value; an empty one for an empty any; raises
// EPropertyError "Invalid property value" when it holds anything else.
template <class F>
F AnyToMethod(const std::any& value) {
  if (!value.has_value()) return F();
  if (const auto* p = std::any_cast<F>(&value)) return *p;
  ThrowInvalidPropertyValue(typeid(F).name(), value.type().name());
}

// Raises EPropertyError "Invalid property value" when value is outside lo..hi.
void CheckOrdRange(std::int64_t value, std::int64_t lo, std::int64_t hi);

// Accessor builders for the tables: each names the static functions of one table entry. C is the
// declaring class; the casts from TObject hold because every class derives singly from it.

// An ordinal (integer, enumeration, Boolean) read and written through methods; writes outside
// Lo..Hi raise EPropertyError.
template <class C, class T, T (C::*Get)() const, void (C::*Set)(T), std::int64_t Lo,
          std::int64_t Hi>
struct TOrdAccess {
  static std::int64_t GetOrd(const TObject* o) {
    return static_cast<std::int64_t>((static_cast<const C*>(o)->*Get)());
  }
  static void SetOrd(TObject* o, std::int64_t v) {
    CheckOrdRange(v, Lo, Hi);
    (static_cast<C*>(o)->*Set)(static_cast<T>(v));
  }
};

template <class C, bool (C::*Get)() const, void (C::*Set)(bool)>
using TBoolAccess = TOrdAccess<C, bool, Get, Set, 0, 1>;

template <class C, const std::string& (C::*Get)() const, void (C::*Set)(const std::string&)>
struct TStrAccess {
  static std::string GetStr(const TObject* o) { return (static_cast<const C*>(o)->*Get)(); }
  static void SetStr(TObject* o, const std::string& v) { (static_cast<C*>(o)->*Set)(v); }
};

// A class property: the value is a T* in a std::any.
template <class C, class T, T* (C::*Get)() const, void (C::*Set)(T*)>
struct TObjectAccess {
  static std::any GetObject(const TObject* o) {
    return std::any((static_cast<const C*>(o)->*Get)());
  }
  static void SetObject(TObject* o, const std::any& v) {
    (static_cast<C*>(o)->*Set)(AnyToObject<T>(v));
  }
};

// An event held in a public field of type F (a std::function).
template <class C, class F, F C::*Field>
struct TEventAccess {
  static std::any GetMethod(const TObject* o) {
    const F& f = static_cast<const C*>(o)->*Field;
    return f ? std::any(f) : std::any();
  }
  static void SetMethod(TObject* o, const std::any& v) {
    static_cast<C*>(o)->*Field = AnyToMethod<F>(v);
  }
};

template <class C, bool (C::*Fn)() const>
struct TStoredAccess {
  static bool IsStored(const TObject* o) { return (static_cast<const C*>(o)->*Fn)(); }
};

}  // namespace Vcl
