// The package Tintsep: its unit table, the registration entry the designer calls, and the
// package unit itself, which has no start-up work.

#include "Tintsep.h"

#include "Dvcmyk.h"
#include "vcl/SysInit.h"

namespace {

// Start-up order: SysInit first, so that the module knows its handle before anything else runs;
// then the package unit; the component unit last.
constexpr Vcl::TPackageUnit kUnits[] = {
    Vcl::SysInitUnit,
    {"Tintsep", nullptr, nullptr},
    {"Dvcmyk", nullptr, nullptr},  // the component keeps no state: nothing to start or stop
};

}  // namespace

extern "C" {

extern const Vcl::TPackageUnitTable VclPackageUnits;
const Vcl::TPackageUnitTable VclPackageUnits{std::size(kUnits), kUnits};

void Tintsep_Register() { Dvcmyk::Register(); }

Vcl::HINSTANCE Tintsep_HInstance() { return Vcl::HInstance; }

}  // extern "C"
