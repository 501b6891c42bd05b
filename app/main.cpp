// tintsep: separates pictures into cyan, magenta, yellow and black plates.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "DesignCommand.h"
#include "Options.h"
#include "PaletteCommand.h"
#include "Separate.h"
#include "Terminal.h"

int main(int argc, char** argv) {
  Tintsep::OpenStandardDescriptors();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string command = args.empty() ? "" : args[0];
  const std::span<const std::string> rest =
      args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
  if (command == "separate") return Tintsep::RunSeparateCommand(rest);
  if (command == "palette") return Tintsep::RunPaletteCommand(rest);
  if (command == "design") return Tintsep::RunDesignCommand(rest, std::cout, std::cerr);
  if (command == "convert") return Tintsep::RunConvertCommand(rest);
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(Tintsep::HelpText().c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::fputs(Tintsep::VersionText().c_str(), stdout);
    return 0;
  }
  if (command.empty()) {
    std::fputs("tintsep: no command given (separate, palette, design or convert)\n", stderr);
  } else {
    std::fprintf(stderr, "tintsep: unknown command '%s' (separate, palette, design or convert)\n",
                 Tintsep::EscapeControls(command).c_str());
  }
  std::fputs("Try 'tintsep --help' for more information.\n", stderr);
  return 2;
}
