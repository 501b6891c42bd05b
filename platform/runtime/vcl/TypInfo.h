#pragma once
// Run-time class information: each class's name, base, factory and table of published properties.
// The tables are data, so that streaming, the designer and tests all walk the same description.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Vcl {

class TObject;
class TComponent;
struct TClassInfo;

// What kind of value a published property holds. Boolean is an enumeration (false 0, true 1); a
// set is an ordinal whose bit i stands for element i.
enum class TTypeKind { tkInteger, tkEnumeration, tkClass, tkMethod, tkLString, tkSet };

// One name of an ordinal value: an enumeration's or a set element's (Value is then the element's
// bit number), or an integer constant streamed by name (clBtnFace, crDrag, DEFAULT_CHARSET).
struct TIdentEntry {
  // The value, and its name as a form writes it.
  std::int64_t Value = 0;
  std::string_view Name = {};
};

// A handler that names a published method: the method's name and the object it is called on.
struct TMethodRef {
  // The method's name, and the object whose method it is.
  std::string Name;
  const TObject* Data = nullptr;
};

// How a property's "stored" rule is decided.
enum class TStoredKind { Always, Never, Method };

// One published property: its name, declared type, accessors, declared default and stored rule.
struct TPropInfo {
  std::string_view Name = {};      // e.g. "CBitMap"
  std::string_view TypeName = {};  // e.g. "TBitmap", "Boolean", "TNotifyEvent"
  // What kind of value the property holds, which decides the accessors that are set.
  TTypeKind Kind = TTypeKind::tkInteger;
  std::string_view ReaderName = {};  // the field or method read, e.g. "FCPlate"
  std::string_view WriterName = {};  // the field or method written, e.g. "SetCBitMap"
  std::optional<std::int64_t> Default = std::nullopt;  // none when the class declares no default
  // Whether the property is stored: always, never, or as the method StoredName says.
  TStoredKind Stored = TStoredKind::Always;
  std::string_view StoredName = {};  // the method deciding it, e.g. "IsEnabledStored"
  // Names of the values: every value of an enumeration, every element of a set, and those
  // constants of an integer type that are streamed by name.
  std::span<const TIdentEntry> Idents = {};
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
  // A class property whose type is a TObject descendant: the value as an object, and its class.
  // A component type is a reference to another component; any other is an object the instance
  // owns, streamed through its own properties (Font.Height).
  TObject* (*GetObjRef)(const TObject*) = nullptr;
  void (*SetObjRef)(TObject*, TObject*) = nullptr;
  const TClassInfo& (*RefClass)() = nullptr;
  // An event: fills the handler's method when it is a named one (a published method bound by
  // name) and returns whether it is; MakeMethod makes a handler of the event's type that names
  // a method of data, calling call(data) for each event when call is not null.
  bool (*GetMethodRef)(const TObject*, TMethodRef&) = nullptr;
  std::any (*MakeMethod)(TObject* data, std::string_view name) = nullptr;
};

// A published method of a class (a form's event handler), found by name when a form is read.
struct TMethodInfo {
  // The method's name, as a form names the handler.
  std::string_view Name = {};
  // Returns the handler: the method bound to instance, as the std::function of its event type.
  std::any (*Bind)(TObject* instance, std::string_view name) = nullptr;
};

// A class as the registry and the designer know it.
struct TClassInfo {
  std::string_view Name = {};                          // e.g. "TDvCMYKImage"
  const TClassInfo* Parent = nullptr;                  // null for TObject
  TComponent* (*Create)(TComponent* owner) = nullptr;  // null for classes that are not components
  // A fresh instance of a streamable class that is no component (a bitmap, a font), which a
  // reader may fill and drop; null for others.
  TObject* (*New)() = nullptr;
  std::span<const TPropInfo> Properties = {};  // the ones this class declares, in order
  std::span<const TMethodInfo> Methods = {};   // its published methods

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

// Returns the published method of that name (compared without case) of the class or a base.
const TMethodInfo* FindMethodInfo(const TClassInfo& cls, std::string_view name);

// Returns the name of value among the names (null when it has none), or the value of a name
// (compared without case; empty when none).
const TIdentEntry* IdentOfValue(std::span<const TIdentEntry> idents, std::int64_t value);
std::optional<std::int64_t> ValueOfIdent(std::span<const TIdentEntry> idents,
                                         std::string_view name);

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
  // Reads the value through Get; writes it through Set after checking it against Lo..Hi.
  static std::int64_t GetOrd(const TObject* o) {
    return static_cast<std::int64_t>((static_cast<const C*>(o)->*Get)());
  }
  static void SetOrd(TObject* o, std::int64_t v) {
    CheckOrdRange(v, Lo, Hi);
    (static_cast<C*>(o)->*Set)(static_cast<T>(v));
  }
};

// A Boolean read and written through methods.
template <class C, bool (C::*Get)() const, void (C::*Set)(bool)>
using TBoolAccess = TOrdAccess<C, bool, Get, Set, 0, 1>;

// A string read and written through methods.
template <class C, const std::string& (C::*Get)() const, void (C::*Set)(const std::string&)>
struct TStrAccess {
  // Read the string through Get, write it through Set.
  static std::string GetStr(const TObject* o) { return (static_cast<const C*>(o)->*Get)(); }
  static void SetStr(TObject* o, const std::string& v) { (static_cast<C*>(o)->*Set)(v); }
};

// A class property: the value is a T* in a std::any.
template <class C, class T, T* (C::*Get)() const, void (C::*Set)(T*)>
struct TObjectAccess {
  // Read the pointer through Get, write it through Set; a std::any of another type raises
  // EPropertyError.
  static std::any GetObject(const TObject* o) {
    return std::any((static_cast<const C*>(o)->*Get)());
  }
  static void SetObject(TObject* o, const std::any& v) {
    (static_cast<C*>(o)->*Set)(AnyToObject<T>(v));
  }
  // For a T derived from TObject only.
  using Type = T;
  static TObject* GetObjRef(const TObject* o) { return (static_cast<const C*>(o)->*Get)(); }
  // Raises EPropertyError when value is not a T.
  static void SetObjRef(TObject* o, TObject* v) {
    T* typed = dynamic_cast<T*>(v);
    if (v != nullptr && typed == nullptr) ThrowInvalidPropertyValue(typeid(T*).name(), "object");
    (static_cast<C*>(o)->*Set)(typed);
  }
  // Returns T's class information.
  static const TClassInfo& RefClass() { return T::ClassInfo(); }
};

// The callable inside a handler that names a method: calls Call(Data, ...) when Call is set; a
// handler made only to carry a name (a designer's) does nothing.
template <class F>
struct TBoundMethod;
// The handler of an event whose handlers take A...: the method's name, its object and its caller.
template <class... A>
struct TBoundMethod<std::function<void(A...)>> {
  // The method's name, the object it is called on, and the function that calls it (or null).
  std::string Name;
  TObject* Data = nullptr;
  void (*Call)(TObject*, A...) = nullptr;
  // Calls the method with the event's arguments, when there is one to call.
  void operator()(A... a) const {
    if (Call != nullptr) Call(Data, a...);
  }
};

// An event held in a public field of type F (a std::function).
template <class C, class F, F C::*Field>
struct TEventAccess {
  // Read the handler (an empty any when none), write it (an empty any clears it).
  static std::any GetMethod(const TObject* o) {
    const F& f = static_cast<const C*>(o)->*Field;
    return f ? std::any(f) : std::any();
  }
  static void SetMethod(TObject* o, const std::any& v) {
    static_cast<C*>(o)->*Field = AnyToMethod<F>(v);
  }
  // Fills ref and returns true when the handler names a published method.
  static bool GetMethodRef(const TObject* o, TMethodRef& ref) {
    const auto* bound = (static_cast<const C*>(o)->*Field).template target<TBoundMethod<F>>();
    if (bound == nullptr) return false;
    ref = {bound->Name, bound->Data};
    return true;
  }
  // Returns a handler that names the method name of data and calls nothing.
  static std::any MakeMethod(TObject* data, std::string_view name) {
    return std::any(F(TBoundMethod<F>{std::string(name), data, nullptr}));
  }
};

// A published method M of class C for events of type F: PublishedMethod<TForm1,
// TNotifyEvent, &TForm1::Image1Click>("Image1Click").
template <class C, class F, auto M>
struct TMethodThunk;
// The thunk for events whose handlers take A....
template <class C, auto M, class... A>
struct TMethodThunk<C, std::function<void(A...)>, M> {
  // The event's type; Call calls M on d; Bind returns a handler of type F that names the method and
  // calls it.
  using F = std::function<void(A...)>;
  static void Call(TObject* d, A... a) { (static_cast<C*>(d)->*M)(a...); }
  static std::any Bind(TObject* d, std::string_view name) {
    return std::any(F(TBoundMethod<F>{std::string(name), d, &Call}));
  }
};
// Returns the table entry of the published method M of class C, under name, for events of type F.
template <class C, class F, auto M>
constexpr TMethodInfo PublishedMethod(std::string_view name) {
  return {name, &TMethodThunk<C, F, M>::Bind};
}

// A stored rule decided by the method Fn.
template <class C, bool (C::*Fn)() const>
struct TStoredAccess {
  // Returns what Fn says for o.
  static bool IsStored(const TObject* o) { return (static_cast<const C*>(o)->*Fn)(); }
};

// ---- Table entries, one builder per kind --------------------------------------------------
// Each takes the accessor struct A (one of the above) and what the declaration says.

inline constexpr TIdentEntry kBooleanIdents[] = {{0, "False"}, {1, "True"}};

// An ordinal of the kind given (integer, enumeration or set); the others below call it.
template <class A>
constexpr TPropInfo OrdProp(TTypeKind kind, std::string_view name, std::string_view type,
                            std::string_view reader, std::string_view writer,
                            std::optional<std::int64_t> declaredDefault,
                            std::span<const TIdentEntry> idents) {
  TPropInfo p{.Name = name,
              .TypeName = type,
              .Kind = kind,
              .ReaderName = reader,
              .WriterName = writer,
              .Default = declaredDefault,
              .Idents = idents};
  p.GetOrd = &A::GetOrd;
  p.SetOrd = &A::SetOrd;
  return p;
}

// An integer; the constants with names in idents are streamed by name.
template <class A>
constexpr TPropInfo IntProp(std::string_view name, std::string_view type, std::string_view reader,
                            std::string_view writer,
                            std::optional<std::int64_t> declaredDefault = std::nullopt,
                            std::span<const TIdentEntry> idents = {}) {
  return OrdProp<A>(TTypeKind::tkInteger, name, type, reader, writer, declaredDefault, idents);
}

// An enumeration; idents name every value.
template <class A>
constexpr TPropInfo EnumProp(std::string_view name, std::string_view type, std::string_view reader,
                             std::string_view writer, std::optional<std::int64_t> declaredDefault,
                             std::span<const TIdentEntry> idents) {
  return OrdProp<A>(TTypeKind::tkEnumeration, name, type, reader, writer, declaredDefault, idents);
}

// A Boolean, streamed as False or True.
template <class A>
constexpr TPropInfo BoolProp(std::string_view name, std::string_view reader,
                             std::string_view writer,
                             std::optional<std::int64_t> declaredDefault = std::nullopt) {
  return EnumProp<A>(name, "Boolean", reader, writer, declaredDefault, kBooleanIdents);
}

// A set; idents name the elements by bit number.
template <class A>
constexpr TPropInfo SetProp(std::string_view name, std::string_view type, std::string_view reader,
                            std::string_view writer, std::optional<std::int64_t> declaredDefault,
                            std::span<const TIdentEntry> idents) {
  return OrdProp<A>(TTypeKind::tkSet, name, type, reader, writer, declaredDefault, idents);
}

// A string.
template <class A>
constexpr TPropInfo StrProp(std::string_view name, std::string_view type, std::string_view reader,
                            std::string_view writer) {
  TPropInfo p{.Name = name,
              .TypeName = type,
              .Kind = TTypeKind::tkLString,
              .ReaderName = reader,
              .WriterName = writer};
  p.GetStr = &A::GetStr;
  p.SetStr = &A::SetStr;
  return p;
}

// An object: a reference to a component, or an object the instance owns.
template <class A>
constexpr TPropInfo ObjProp(std::string_view name, std::string_view type, std::string_view reader,
                            std::string_view writer) {
  TPropInfo p{.Name = name,
              .TypeName = type,
              .Kind = TTypeKind::tkClass,
              .ReaderName = reader,
              .WriterName = writer};
  p.GetObject = &A::GetObject;
  p.SetObject = &A::SetObject;
  if constexpr (std::is_base_of_v<TObject, typename A::Type>) {
    p.GetObjRef = &A::GetObjRef;
    p.SetObjRef = &A::SetObjRef;
    p.RefClass = &A::RefClass;
  }
  return p;
}

// An event; its handler is kept in the field named F + name.
template <class A>
constexpr TPropInfo EventProp(std::string_view name, std::string_view type,
                              std::string_view field) {
  TPropInfo p{.Name = name,
              .TypeName = type,
              .Kind = TTypeKind::tkMethod,
              .ReaderName = field,
              .WriterName = field};
  p.GetMethod = &A::GetMethod;
  p.SetMethod = &A::SetMethod;
  p.GetMethodRef = &A::GetMethodRef;
  p.MakeMethod = &A::MakeMethod;
  return p;
}

// The entry with the stored rule "stored method": S is a TStoredAccess.
template <class S>
constexpr TPropInfo StoredBy(TPropInfo p, std::string_view method) {
  p.Stored = TStoredKind::Method;
  p.StoredName = method;
  p.IsStored = &S::IsStored;
  return p;
}

// The entry with the stored rule "stored False".
constexpr TPropInfo NotStored(TPropInfo p) {
  p.Stored = TStoredKind::Never;
  return p;
}

}  // namespace Vcl
