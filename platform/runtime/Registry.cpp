/*
 * Keeps one process-wide table that maps class names to class descriptions and to the module that
 * registered each. Registration tags a class with the module that the innermost live
 * TRegisteringModule set on the calling thread. Lookups scan the table and can go on to create a
 * component. Unregistering a module drops its records and then calls the added procedures with its
 * handle. A single mutex guards the shared state, and it is released before component creators or
 * those procedures run.
 */
#include "vcl/Registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

struct TClassRecord {
  // Held by address and not owned: the TClassInfo must stay alive as long as its record, and the
  // address serves as the identity of the class.
  const TClassInfo* Class;
  HMODULE Module;
};

struct TRegistryState {
  std::mutex Lock;
  std::vector<TClassRecord> Classes;
  std::vector<void (*)(HMODULE)> UnregisterProcs;
};

TRegistryState& State() {
  // Built on the first call, so a registration made from another file's static initializer already
  // finds a working table.
  static TRegistryState state;
  return state;
}

// One value per thread, so modules registering on different threads don't mix their tags. It is
// null outside any TRegisteringModule.
thread_local HMODULE registeringModule = nullptr;

// Returns the record of that name; the caller holds the lock.
const TClassRecord* FindRecord(const TRegistryState& s, std::string_view name) {
  for (const TClassRecord& r : s.Classes)
    if (SameText(r.Class->Name, name)) return &r;
  return nullptr;
}

// Raises when a class of that name other than cls is registered; the caller holds the lock.
void CheckNameFree(const TRegistryState& s, const TClassInfo& cls) {
  const TClassRecord* r = FindRecord(s, cls.Name);
  // The same address passes, which makes registering a class twice harmless.
  if (r != nullptr && r->Class != &cls)
    throw EClassNotFound("A class named " + std::string(cls.Name) +
                         " is already registered by another module");
}

void AddRecord(TRegistryState& s, const TClassInfo& cls, HMODULE module) {
  // A repeated registration keeps the first record and its module, even when another module is
  // current by then.
  if (FindRecord(s, cls.Name) == nullptr) s.Classes.push_back({&cls, module});
}

}  // namespace

// Saves the outer value so that scopes can nest. Objects must end in reverse order on the thread
// that made them, or the wrong module is restored.
TRegisteringModule::TRegisteringModule(HMODULE module) : previous_(registeringModule) {
  registeringModule = module;
}

TRegisteringModule::~TRegisteringModule() { registeringModule = previous_; }

HMODULE GetRegisteringModule() { return registeringModule; }

void RegisterClass(const TClassInfo& cls) {
  TRegistryState& s = State();
  // The check and the insertion share one lock, so two threads can't both find a name free and add
  // it.
  std::lock_guard lock(s.Lock);
  CheckNameFree(s, cls);
  AddRecord(s, cls, registeringModule);
}

const TClassInfo* GetClass(std::string_view name) {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  const TClassRecord* r = FindRecord(s, name);
  return r != nullptr ? r->Class : nullptr;
}

const TClassInfo& FindClass(std::string_view name) {
  // GetClass takes and releases the lock itself. Holding it here as well would deadlock, as
  // std::mutex isn't recursive.
  if (const TClassInfo* cls = GetClass(name)) return *cls;
  throw EClassNotFound("Class " + std::string(name) + " not found");
}

// Compares addresses, not names. Null means either an unregistered class or one registered while
// no module was current.
HMODULE FindClassHInstance(const TClassInfo& cls) {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  for (const TClassRecord& r : s.Classes)
    if (r.Class == &cls) return r.Module;
  return nullptr;
}

TComponent* CreateComponentByName(std::string_view name, TComponent* owner) {
  const TClassInfo& cls = FindClass(name);
  if (cls.Create == nullptr)
    throw EClassNotFound("Class " + std::string(name) + " is not a component class");
  // Runs without the lock, so a constructor may call the registry.
  return cls.Create(owner);
}

void RegisterClasses(std::span<const TClassInfo* const> classes) {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  // All names are checked before the first is added, so a clash with a registered class leaves the
  // table unchanged.
  for (const TClassInfo* cls : classes) CheckNameFree(s, *cls);
  for (const TClassInfo* cls : classes) AddRecord(s, *cls, registeringModule);
}

// Answers only for the moment of the call, as the lock is released on return; RegisterClasses
// checks again.
void CheckClassNamesFree(std::span<const TClassInfo* const> classes) {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  for (const TClassInfo* cls : classes) CheckNameFree(s, *cls);
}

void UnregisterModule(HMODULE module) {
  TRegistryState& s = State();
  std::vector<void (*)(HMODULE)> procs;
  {
    std::lock_guard lock(s.Lock);
    std::erase_if(s.Classes, [&](const TClassRecord& r) { return r.Module == module; });
    // Works on a copy taken under the lock and calls it after release, so a procedure may use the
    // registry. By then the module's classes can no longer be found.
    procs = s.UnregisterProcs;
  }
  for (void (*proc)(HMODULE) : procs) proc(module);
}

void AddModuleUnregisterProc(void (*proc)(HMODULE module)) {
  TRegistryState& s = State();
  std::lock_guard lock(s.Lock);
  // A procedure added twice is stored once and so runs once per unregistered module.
  if (std::find(s.UnregisterProcs.begin(), s.UnregisterProcs.end(), proc) ==
      s.UnregisterProcs.end())
    s.UnregisterProcs.push_back(proc);
}

}  // namespace Vcl
