/*
 * Keeps components in a tree of owners, where each owner deletes what it still owns when it goes.
 * An owner lists its components in FComponents in order of insertion and finds the named ones
 * through FNameIndex, so insertion, removal and renaming must keep the two in step. Links for free
 * notification are stored on both sides, which lets either component be destroyed first. The
 * destructor settles those links, then deletes the owned components from the back, and at last
 * leaves its own owner.
 */
#include "vcl/Classes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

using NameAccess = TStrAccess<TComponent, &TComponent::GetName, &TComponent::SetName>;
using TagAccess = TOrdAccess<TComponent, std::int32_t, &TComponent::GetTag, &TComponent::SetTag,
                             INT32_MIN, INT32_MAX>;

// The name is streamed in each object's heading, not as a property.
constexpr TPropInfo kComponentProps[] = {
    NotStored(StrProp<NameAccess>("Name", "TComponentName", "FName", "SetName")),
    IntProp<TagAccess>("Tag", "Integer", "FTag", "FTag", 0),
};

// A name as the index holds it: names are compared without ASCII case (SameText).
std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// Drops the one entry of item, looked for from the back: components mostly leave in the reverse
// of the order they came in, so that is where it is.
void EraseLast(std::vector<TComponent*>& list, const TComponent* item) {
  const auto it = std::find(list.rbegin(), list.rend(), item);
  // A reverse iterator's base lies one element further on, so the iterator is advanced first to
  // make base() point at the entry found. An item that is not in the list changes nothing.
  if (it != list.rend()) list.erase(std::next(it).base());
}

}  // namespace

bool IsValidIdent(std::string_view name) {
  if (name.empty()) return false;
  // The cast matters: std::isalpha is undefined for a negative char, which bytes above 127 can be.
  auto alpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  if (!alpha(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return alpha(c) || std::isdigit(static_cast<unsigned char>(c));
  });
}

const TClassInfo& TObject::ClassInfo() {
  // Built on first use, so static objects elsewhere can ask for it regardless of the order of
  // initialization.
  static const TClassInfo info{.Name = "TObject"};
  return info;
}
const TClassInfo& TObject::ClassType() const { return ClassInfo(); }

VCL_IMPLEMENT_CLASS(TPersistent, TObject)
VCL_IMPLEMENT_CLASS(TComponent, TPersistent, .Properties = kComponentProps)

TComponent::TComponent(TComponent* AOwner) {
  // The owner's Notification runs inside this call, when the derived parts of the new component do
  // not exist yet.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Those that refer to this one drop their references before anything else goes.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Both sides of the link are gone before the other component is told, so the loop gets shorter
    // with each turn whatever the handler does.
    EraseLast(other->FFreeNotifies, this);
    other->Notification(this, opRemove);
  }
  FNameIndex.clear();  // at once, rather than name by name
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    // Unlinking first sets the child's FOwner to null. Its destructor then does not call
    // RemoveComponent on this half-destroyed owner, which therefore gets no notification for it.
    Unlink(child);
    delete child;
  }
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

// All checks come before the first change, so a rejected name leaves the old one in force. An
// empty name is allowed and takes the component out of the index.
void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError("'" + name + "' is not a valid component name");
  if (FOwner != nullptr) {
    FOwner->ValidateRename(this, name);
    // The old key must go before the new one is set. Renaming "Image1" to "IMAGE1" gives the same
    // key twice, and the other order would erase the fresh entry.
    if (!FName.empty()) FOwner->FNameIndex.erase(NameKey(FName));
    if (!name.empty()) FOwner->FNameIndex[NameKey(name)] = this;
  }
  FName = name;
}

void TComponent::ValidateRename(const TComponent* component, std::string_view name) const {
  if (name.empty()) return;
  const TComponent* found = FindComponent(name);
  // Finding the component itself is no clash, which permits a rename that changes only the case.
  if (found != nullptr && found != component)
    throw EComponentError("A component named " + std::string(name) + " already exists");
}

TComponent* TComponent::GetComponent(int index) const {
  if (index < 0 || index >= GetComponentCount())
    throw EComponentError("Component index out of bounds (" + std::to_string(index) + " of " +
                          std::to_string(GetComponentCount()) + ")");
  return FComponents[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components are not in the index, so an empty name finds none of them.
  if (name.empty()) return nullptr;
  const auto found = FNameIndex.find(NameKey(name));
  return found != FNameIndex.end() ? found->second : nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->FOwner == this) return;
  // Checked before the old owner lets go: a name clash throws while the component is still where
  // it was.
  ValidateRename(component, component->FName);
  if (component->FOwner != nullptr) component->FOwner->RemoveComponent(component);
  FComponents.push_back(component);
  if (!component->FName.empty()) FNameIndex[NameKey(component->FName)] = component;
  component->FOwner = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->FOwner != this) return;
  // The owner is told while the component is still in its list and its index.
  Notification(component, opRemove);
  Unlink(component);
}

void TComponent::Unlink(TComponent* component) {
  EraseLast(FComponents, component);
  // Relies on FName still being the name under which the component was indexed.
  if (!component->FName.empty()) FNameIndex.erase(NameKey(component->FName));
  component->FOwner = nullptr;
}

// Links the two components mutually, so whichever is destroyed first tells the other. Asking twice
// adds no second entry.
void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  auto add = [](std::vector<TComponent*>& list, TComponent* c) {
    if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
  };
  add(FFreeNotifies, component);
  add(component->FFreeNotifies, this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  auto drop = [](std::vector<TComponent*>& list, TComponent* c) {
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
  };
  drop(FFreeNotifies, component);
  drop(component->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  (void)component;
  (void)operation;
}

void TComponent::GetChildren(const std::function<void(TComponent*)>& proc,
                             const TComponent* root) const {
  // A component holds none of its own; a container's override names what it holds.
  if (this != root) return;
  for (TComponent* owned : FComponents) {
    const TComponent* parent = owned->GetParentComponent();
    // Held by another component of the root: written there, not here.
    const bool nested = parent != nullptr && parent != root && parent->GetOwner() == root;
    if (!nested) proc(owned);
  }
}

}  // namespace Vcl
