// tintsep: separates pictures into cyan, magenta, yellow and black plates.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "DesignCommand.h"
#include "Options.h"
#include "PaletteCommand.h"
#include "Separate.h"
#include "Terminal.h"

namespace {

// One subcommand: its name, what runs it on the arguments after the name, and what it does.
struct TCommand {
  std::string_view Name;
  int (*Run)(std::span<const std::string> args);
  std::string_view Summary;
};

const TCommand kCommands[] = {
    {"separate", Tintsep::RunSeparateCommand,
     "separate pictures (or the images on a form) into plate files"},
    {"palette", Tintsep::RunPaletteCommand,
     "load the package Tintsep as a form designer does and list its palette"},
    {"design",
     [](std::span<const std::string> args) {
       return Tintsep::RunDesignCommand(args, std::cout, std::cerr);
     },
     "design a form by commands, given as arguments or in a script"},
    {"convert", Tintsep::RunConvertCommand,
     "convert a form file between the text and the binary format"},
};

// Returns "separate, palette, design or convert".
std::string CommandNames() {
  std::string names;
  for (const TCommand& c : kCommands) {
    if (!names.empty()) names += &c == std::end(kCommands) - 1 ? " or " : ", ";
    names += c.Name;
  }
  return names;
}

// Returns the commands with what they do, then the help of separate, which states the rule.
std::string Help() {
  std::string help = "Usage: tintsep COMMAND [ARGUMENT]...\n\nCommands:\n";
  for (const TCommand& c : kCommands) {
    std::string name(c.Name);
    name.resize(10, ' ');
    help += "  " + name + std::string(c.Summary) + "\n";
  }
  return help + "\n'tintsep COMMAND --help' describes each; this is separate's:\n\n" +
         Tintsep::HelpText();
}

}  // namespace

int main(int argc, char** argv) {
  Tintsep::OpenStandardDescriptors();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string command = args.empty() ? "" : args[0];
  const std::span<const std::string> rest =
      args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
  for (const TCommand& c : kCommands)
    if (command == c.Name) return c.Run(rest);
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(Help().c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::fputs(Tintsep::VersionText().c_str(), stdout);
    return 0;
  }
  if (command.empty()) {
    std::fprintf(stderr, "tintsep: no command given (%s)\n", CommandNames().c_str());
  } else {
    std::fprintf(stderr, "tintsep: unknown command '%s' (%s)\n",
                 Tintsep::EscapeControls(command).c_str(), CommandNames().c_str());
  }
  std::fputs("Try 'tintsep --help' for more information.\n", stderr);
  return 2;
}
