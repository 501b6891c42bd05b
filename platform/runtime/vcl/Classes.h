#pragma once
// The root of the class hierarchy and the component model: ownership, names, free notification.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/TypInfo.h"

namespace Vcl {

// A component name that is not an identifier, or that its owner already holds.
class EComponentError : public Exception {
  using Exception::Exception;
};

class TStream;

// What the form reader and writer offer a class for data beyond its published properties, in
// DefineProperties: a binary property is read from and written to a stream over its own bytes.
class TFiler {
 public:
  virtual ~TFiler() = default;
  // Declares the binary property name. A form that holds it hands its bytes to readData (which
  // raises for bad ones); when hasData, writeData writes them.
  virtual void DefineBinaryProperty(std::string_view name,
                                    const std::function<void(TStream&)>& readData,
                                    const std::function<void(TStream&)>& writeData,
                                    bool hasData) = 0;
};

// What happened to a component that another one is told about.
enum TOperation { opInsert, opRemove };

// The root class: knows its run-time class.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // Returns the class information of TObject.
  static const TClassInfo& ClassInfo();
  // Returns the class information of the object's run-time class.
  virtual const TClassInfo& ClassType() const;
  // Return the run-time class's name, and whether that class is cls or derives from it.
  std::string_view ClassName() const { return ClassType().Name; }
  bool InheritsFrom(const TClassInfo& cls) const { return ClassType().InheritsFrom(cls); }
};

// An object whose published properties can be streamed.
class TPersistent : public TObject {
 public:
  // Return the class information of TPersistent, and of the object's run-time class.
  static const TClassInfo& ClassInfo();
  const TClassInfo& ClassType() const override;

  // Declares the data the class streams beyond its published properties (a bitmap's pixels);
  // none by default. NOTE: the writer calls it on objects it only reads: declare, change nothing.
  virtual void DefineProperties(TFiler& filer) { (void)filer; }
};

// A component: may own others (which it frees when it is freed) and may be told when components
// it refers to are freed. NOTE: an owned component must have been created with new; the owner
// deletes it.
class TComponent : public TPersistent {
 public:
  // Creates the component and, when AOwner is not null, hands it to AOwner.
  explicit TComponent(TComponent* AOwner);
  // Tells every component that asked for free notification, frees the owned components (the last
  // inserted first), then leaves the owner.
  ~TComponent() override;

  // Return the class information of TComponent, and of the object's run-time class.
  static const TClassInfo& ClassInfo();
  const TClassInfo& ClassType() const override;

  // Return the owner (null when none) and the name (empty when none).
  TComponent* GetOwner() const { return FOwner; }
  const std::string& GetName() const { return FName; }
  // Renames the component; raises EComponentError when the name is neither empty nor an
  // identifier, or when the owner holds another component of that name (compared without case).
  void SetName(const std::string& name);

  // Returns how many components this one owns.
  int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Returns the owned component at index (0 = first inserted); raises EComponentError outside.
  TComponent* GetComponent(int index) const;
  // Returns the owned component of that name (compared without case), or null.
  TComponent* FindComponent(std::string_view name) const;
  // Takes component over from its current owner; raises EComponentError on a clash of names.
  void InsertComponent(TComponent* component);
  // Gives component up without freeing it; it then has no owner.
  void RemoveComponent(TComponent* component);

  // Asks for Notification(component, opRemove) when component is freed (and tells component the
  // same about this one). Null is ignored.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // True once destruction has begun.
  bool IsDestroying() const { return FDestroying; }

  // A number for the application's own use; the library never reads it.
  std::int32_t GetTag() const { return FTag; }
  void SetTag(std::int32_t value) { FTag = value; }

  // Hears that the form holding the component has been read completely: every property set,
  // every reference and handler resolved.
  virtual void Loaded() {}

  // Calls proc for each component a form writes nested in this one: for the root, the components
  // it owns that no other of them holds (see GetParentComponent), in creation order; for any
  // other, none here (a container names the root's components it holds).
  virtual void GetChildren(const std::function<void(TComponent*)>& proc,
                           const TComponent* root) const;
  // Returns the component that holds this one in a form (a control's parent), or null.
  virtual TComponent* GetParentComponent() const { return nullptr; }
  // Makes parent hold this component, as a form nests it; a component that parent cannot hold
  // stays as it is.
  virtual void SetParentComponent(TComponent* parent) { (void)parent; }

 protected:
  // Hears that component was inserted into or removed from this one's ownership, or (opRemove)
  // that a component it asked about is being freed. Descendants drop references here.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void ValidateRename(const TComponent* component, std::string_view name) const;
  void Unlink(TComponent* component);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  // The named ones among FComponents by their names in capitals, so that a form of many
  // components is read without comparing each name with every other.
  std::unordered_map<std::string, TComponent*> FNameIndex;
  std::vector<TComponent*> FFreeNotifies;
  bool FDestroying = false;
  std::int32_t FTag = 0;
};

// Returns the factory of a component class C (new C(owner)), or null for other classes.
template <class C>
constexpr TComponent* (*ComponentFactory())(TComponent*) {
  if constexpr (std::is_base_of_v<TComponent, C> && std::is_constructible_v<C, TComponent*>)
    return [](TComponent* owner) -> TComponent* { return new C(owner); };
  else
    return nullptr;
}

// Returns the factory of a streamable class C that is no component (new C), or null for others.
template <class C>
constexpr TObject* (*ObjectFactory())() {
  if constexpr (std::is_base_of_v<TPersistent, C> && !std::is_base_of_v<TComponent, C> &&
                std::is_default_constructible_v<C>)
    return []() -> TObject* { return new C; };
  else
    return nullptr;
}

}  // namespace Vcl

// The class-information block of a class, declared in its body and defined once in its source:
// VCL_IMPLEMENT_CLASS(TImage, TGraphicControl, .Properties = kImageProps) gives the name, the
// base, the factory of a component class and whatever members of TClassInfo follow.
#define VCL_DECLARE_CLASS()                    \
  static const ::Vcl::TClassInfo& ClassInfo(); \
  const ::Vcl::TClassInfo& ClassType() const override

// Defines what VCL_DECLARE_CLASS declares, in the class's source file.
#define VCL_IMPLEMENT_CLASS(Class, Base, ...)                                       \
  const ::Vcl::TClassInfo& Class::ClassInfo() {                                     \
    static const ::Vcl::TClassInfo info{.Name = #Class,                             \
                                        .Parent = &Base::ClassInfo(),               \
                                        .Create = ::Vcl::ComponentFactory<Class>(), \
                                        .New = ::Vcl::ObjectFactory<Class>(),       \
                                        __VA_ARGS__};                               \
    return info;                                                                    \
  }                                                                                 \
  const ::Vcl::TClassInfo& Class::ClassType() const { return ClassInfo(); }

namespace Vcl {

// True when name is an identifier: a letter or '_' first, then letters, digits or '_'.
bool IsValidIdent(std::string_view name);

}  // namespace Vcl
