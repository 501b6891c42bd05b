#pragma once
// The class registry: classes by name, for forms and the designer, and the module each came from.
//
// Which module registers: RegisterClass (and the palette's RegisterComponents) attribute what they
// register to the calling thread's registering module, set with TRegisteringModule around the call
// (the package runtime does so while it starts a package's units, the designer while it calls the
// package's Register), and UnregisterModule takes back everything it registered when it is
// unloaded. With no registering module set, the main program registers; the library's own units
// register their classes so when it starts.

#include <span>
#include <string>
#include <string_view>

#include "vcl/TypInfo.h"
#include "vcl/Windows.h"

namespace Vcl {

// Sets the calling thread's registering module for the lifetime of the object, then restores the
// one before.
class TRegisteringModule {
 public:
  // Makes module the calling thread's registering module.
  explicit TRegisteringModule(HMODULE module);
  ~TRegisteringModule();
  TRegisteringModule(const TRegisteringModule&) = delete;
  TRegisteringModule& operator=(const TRegisteringModule&) = delete;

 private:
  HMODULE previous_;
};

// Returns the calling thread's registering module (null: the main program).
HMODULE GetRegisteringModule();

// Registers a class by name for FindClass; registering the same class again does nothing. Raises
// EClassNotFound when another class of that name is registered. Thread-safe.
void RegisterClass(const TClassInfo& cls);

// Returns the registered class of that name (compared without ASCII case), or null.
const TClassInfo* GetClass(std::string_view name);
// Returns the registered class of that name; raises EClassNotFound "Class NAME not found".
const TClassInfo& FindClass(std::string_view name);

// Returns the module that registered the class: null for the main program, or when the class is
// not registered.
HMODULE FindClassHInstance(const TClassInfo& cls);

// Creates an instance of the registered component class of that name, owned by owner (may be
// null); raises EClassNotFound when no such class is registered or it is not a component.
TComponent* CreateComponentByName(std::string_view name, TComponent* owner);

// Registers the classes as RegisterClass does, all or none: raises EClassNotFound, registering
// nothing, when another class of one's name is registered. Thread-safe.
void RegisterClasses(std::span<const TClassInfo* const> classes);
// Raises EClassNotFound when another class of one of those names is registered. Thread-safe.
void CheckClassNamesFree(std::span<const TClassInfo* const> classes);

// Takes back every class that module registered, then tells each procedure added below; the
// package runtime calls it before unloading a module. Thread-safe.
void UnregisterModule(HMODULE module);
// Adds a procedure that UnregisterModule calls with the module: a unit that keeps what modules
// registered with it (the palette) takes it back there.
void AddModuleUnregisterProc(void (*proc)(HMODULE module));

}  // namespace Vcl
