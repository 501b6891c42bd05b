/*
 * Looks up published properties and methods in class-information tables and reads or writes
 * property values through them. The lookups start at a class and follow its Parent links,
 * comparing names without case, and return pointers into the tables, not copies. An accessor then
 * takes such an entry with an instance and calls the entry's function pointer for that access.
 * Where the pointer is null, WrongKind raises EPropertyError before a value is read or written.
 */
#include "vcl/TypInfo.h"

#include <algorithm>
#include <string>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

// Accepts a null instance, which it names "nil": "nil.extra: property of type Integer has no
// string read access". Being noreturn, it lets callers use the checked pointer on their next line.
[[noreturn]] void WrongKind(const TObject* instance, const TPropInfo& prop, const char* access) {
  throw EPropertyError(std::string(instance != nullptr ? instance->ClassName() : "nil") + "." +
                       std::string(prop.Name) + ": property of type " + std::string(prop.TypeName) +
                       " has no " + access + " access");
}

}  // namespace

// Collects the chain from cls up to the root, then walks it backwards so that base properties come
// first.
std::vector<const TPropInfo*> GetPropList(const TClassInfo& cls) {
  std::vector<const TClassInfo*> chain;
  for (const TClassInfo* c = &cls; c != nullptr; c = c->Parent) chain.push_back(c);
  std::vector<const TPropInfo*> list;
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    for (const TPropInfo& prop : (*c)->Properties) {
      auto same = std::find_if(list.begin(), list.end(),
                               [&](const TPropInfo* p) { return SameText(p->Name, prop.Name); });
      // A redeclared property takes over the base entry's slot, so the order stays the base's
      // while the accessors and defaults come from the derived class.
      if (same != list.end())
        *same = &prop;
      else
        list.push_back(&prop);
    }
  }
  return list;
}

// Searches the most derived class first, so a redeclaration hides the base's entry.
const TPropInfo* GetPropInfo(const TClassInfo& cls, std::string_view name) {
  for (const TClassInfo* c = &cls; c != nullptr; c = c->Parent)
    for (const TPropInfo& prop : c->Properties)
      if (SameText(prop.Name, name)) return &prop;
  return nullptr;
}

const TMethodInfo* FindMethodInfo(const TClassInfo& cls, std::string_view name) {
  for (const TClassInfo* c = &cls; c != nullptr; c = c->Parent)
    for (const TMethodInfo& m : c->Methods)
      if (SameText(m.Name, name)) return &m;
  return nullptr;
}

// Where several identifiers share a value, the first in the table wins.
const TIdentEntry* IdentOfValue(std::span<const TIdentEntry> idents, std::int64_t value) {
  for (const TIdentEntry& e : idents)
    if (e.Value == value) return &e;
  return nullptr;
}

// Returns an optional because any integer, 0 and -1 included, may be a real value and could not
// signal "not found".
std::optional<std::int64_t> ValueOfIdent(std::span<const TIdentEntry> idents,
                                         std::string_view name) {
  for (const TIdentEntry& e : idents)
    if (SameText(e.Name, name)) return e.Value;
  return std::nullopt;
}

bool IsStoredProp(const TObject* instance, const TPropInfo& prop) {
  switch (prop.Stored) {
    case TStoredKind::Always:
      return true;
    case TStoredKind::Never:
      return false;
    case TStoredKind::Method:
      if (prop.IsStored == nullptr) WrongKind(instance, prop, "stored-rule");
      return prop.IsStored(instance);
  }
  // Reached when Stored matches no case above; the property then counts as stored.
  return true;
}

std::int64_t GetOrdProp(const TObject* instance, const TPropInfo& prop) {
  if (prop.GetOrd == nullptr) WrongKind(instance, prop, "ordinal read");
  return prop.GetOrd(instance);
}

// Does no range check itself; the value reaches the entry's setter at full 64-bit width.
void SetOrdProp(TObject* instance, const TPropInfo& prop, std::int64_t value) {
  if (prop.SetOrd == nullptr) WrongKind(instance, prop, "ordinal write");
  prop.SetOrd(instance, value);
}

std::string GetStrProp(const TObject* instance, const TPropInfo& prop) {
  if (prop.GetStr == nullptr) WrongKind(instance, prop, "string read");
  return prop.GetStr(instance);
}

void SetStrProp(TObject* instance, const TPropInfo& prop, const std::string& value) {
  if (prop.SetStr == nullptr) WrongKind(instance, prop, "string write");
  prop.SetStr(instance, value);
}

std::any GetObjectProp(const TObject* instance, const TPropInfo& prop) {
  if (prop.GetObject == nullptr) WrongKind(instance, prop, "object read");
  return prop.GetObject(instance);
}

// The std::any must hold the type the entry's setter expects, which is not checked here.
void SetObjectProp(TObject* instance, const TPropInfo& prop, const std::any& value) {
  if (prop.SetObject == nullptr) WrongKind(instance, prop, "object write");
  prop.SetObject(instance, value);
}

std::any GetMethodProp(const TObject* instance, const TPropInfo& prop) {
  if (prop.GetMethod == nullptr) WrongKind(instance, prop, "event read");
  return prop.GetMethod(instance);
}

void SetMethodProp(TObject* instance, const TPropInfo& prop, const std::any& value) {
  if (prop.SetMethod == nullptr) WrongKind(instance, prop, "event write");
  prop.SetMethod(instance, value);
}

void ThrowInvalidPropertyValue(const char* expected, const char* given) {
  throw EPropertyError(std::string("Invalid property value: expected ") + expected + ", given " +
                       given);
}

}  // namespace Vcl

namespace Vcl {

// Both bounds are allowed values: with 0..255, 255 passes and 256 raises "Invalid property value
// 256 (allowed 0..255)".
void CheckOrdRange(std::int64_t value, std::int64_t lo, std::int64_t hi) {
  if (value < lo || value > hi)
    throw EPropertyError("Invalid property value " + std::to_string(value) + " (allowed " +
                         std::to_string(lo) + ".." + std::to_string(hi) + ")");
}

}  // namespace Vcl
