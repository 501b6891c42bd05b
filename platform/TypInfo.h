#pragma once
// Run-time class information: each class's name, base, factory and table of published properties.
// The tables are data, so that streaming, the designer and tests all walk the same description.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Vcl {

class TObject;
class TComponent;

// What kind of value a published property holds.
enum class TTypeKind { tkInteger, tkEnumeration, tkClass, tkMethod };

// How a property's "stored" rule is decided.
enum class TStoredKind { Always, Never, Method };

// One published property: its name, declared type, accessors, declared default and stored rule.
struct TPropInfo {
  std::string_view Name;      // e.g. "CBitMap"
  std::string_view TypeName;  // e.g. "TBitmap", "Boolean", "TNotifyEvent"
  TTypeKind Kind;
  std::string_view ReaderName;  // the field or method read, e.g. "FCPlate"
  std::string_view WriterName;  // the field or method written, e.g. "SetCBitMap"
  std::optional<std::int64_t> Default;  // none when the class declares no default
  TStoredKind Stored = TStoredKind::Always;
  std::string_view StoredName;  // the method deciding it, e.g. "IsEnabledStored"
  // Type-erased accessors over an instance of the declaring class (or a descendant). Integer,
  // enumeration and Boolean properties go through the int64 pair; classes through the pointer pair.
  std::int64_t (*GetOrd)(const TObject*) = nullptr;
  void (*SetOrd)(TObject*, std::int64_t) = nullptr;
  TObject* (*GetObject)(const TObject*) = nullptr;
  void (*SetObject)(TObject*, TObject*) = nullptr;
  bool (*IsStored)(const TObject*) = nullptr;  // for TStoredKind::Method
};

// A class as the registry and the designer know it.
struct TClassInfo {
  std::string_view Name;                 // e.g. "TDvCMYKImage"
  const TClassInfo* Parent = nullptr;    // null for TObject
  TComponent* (*Create)(TComponent* owner) = nullptr;  // null for classes that are not components
  std::span<const TPropInfo> Properties;  // the ones this class declares, in order

  // True when this class is cls or derives from it.
  bool InheritsFrom(const TClassInfo& cls) const {
    for (const TClassInfo* c = this; c != nullptr; c = c->Parent)
      if (c == &cls) return true;
    return false;
  }
};

}  // namespace Vcl
