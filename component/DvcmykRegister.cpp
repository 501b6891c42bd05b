// Register lives apart from the control until the palette registry is part of the platform, so
// that programs using only the control link without it.
#include "Dvcmyk.h"
#include "Registry.h"

namespace Dvcmyk {

void Register() {
  static const Vcl::TClassInfo* const classes[] = {&TDvCMYKImage::ClassInfo()};
  Vcl::RegisterComponents("Dorvane", classes);
}

}  // namespace Dvcmyk
