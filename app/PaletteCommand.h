#pragma once
// `tintsep palette`: a designer-style host that loads the package and shows its palette.

#include <span>
#include <string>

namespace Tintsep {

// Runs the subcommand with the arguments after "palette"; returns the exit status.
int RunPaletteCommand(std::span<const std::string> args);

}  // namespace Tintsep
