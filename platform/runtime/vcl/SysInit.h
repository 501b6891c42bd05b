#pragma once
// Unit SysInit: the per-module start-up unit. Include it in exactly one file of each package
// module (the one with the module's unit table) and list SysInitUnit first in that table.

#include "vcl/Packages.h"

namespace Vcl {
namespace {

// The handle of this module, set when its SysInit unit starts; null before, after it shuts down,
// and in a program that links the module directly without loading it as a package.
HINSTANCE HInstance = nullptr;

void SysInitInitialize(HMODULE module) { HInstance = module; }
void SysInitFinalize(HMODULE) { HInstance = nullptr; }

[[maybe_unused]] constexpr TPackageUnit SysInitUnit{"SysInit", &SysInitInitialize,
                                                    &SysInitFinalize};

}  // namespace
}  // namespace Vcl
