#include "PaletteCommand.h"

#include <iostream>

namespace Tintsep {

int RunPaletteCommand(std::span<const std::string>) {
  std::cerr << "tintsep: palette: not built yet\n";
  return 1;
}

}  // namespace Tintsep
