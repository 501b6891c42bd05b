#pragma once
// The class registry and the designer's component palette.

#include <span>
#include <string>
#include <vector>

#include "TypInfo.h"
#include "Windows.h"

namespace Vcl {

// Puts the classes on the palette page (created when new) and registers them by name; each
// entry's glyph is the bitmap resource named after the class in capitals, from the module that
// registers it. Raises EClassNotFound when a class of the same name from elsewhere is registered.
void RegisterComponents(const std::string& page, std::span<const TClassInfo* const> classes);

}  // namespace Vcl
