// A package for the runtime's tests: SysInit and one unit, whose start-up fails when built with
// TEST_FAILING_START.

#include <stdexcept>

#include "vcl/SysInit.h"

namespace {

void StartTestUnit(Vcl::HMODULE) {
#ifdef TEST_FAILING_START
  throw std::runtime_error("TestUnit refuses to start");
#endif
}

constexpr Vcl::TPackageUnit kUnits[] = {Vcl::SysInitUnit, {"TestUnit", &StartTestUnit, nullptr}};

}  // namespace

extern "C" {
extern const Vcl::TPackageUnitTable VclPackageUnits;
const Vcl::TPackageUnitTable VclPackageUnits{std::size(kUnits), kUnits};
}
