// tintsep: separates pictures into cyan, magenta, yellow and black plates.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "Completion.h"
#include "DesignCommand.h"
#include "Options.h"
#include "PaletteCommand.h"
#include "Separate.h"
#include "Terminal.h"

namespace {

// One subcommand: its name, what runs it on the arguments after the name, what it does, and what
// it takes after its options (for the shells' completions).
struct TCommand {
  std::string_view Name;
  int (*Run)(std::span<const std::string> args);
  std::string_view Summary;
  Tintsep::TOperands Operands;
};

const TCommand kCommands[] = {
    {"separate", Tintsep::RunSeparateCommand,
     "separate pictures (or the images on a form) into plate files", Tintsep::TOperands::Files},
    {"palette", Tintsep::RunPaletteCommand,
     "load the package Tintsep as a form designer does and list its palette",
     Tintsep::TOperands::None},
    {"design",
     [](std::span<const std::string> args) {
       return Tintsep::RunDesignCommand(args, std::cout, std::cerr);
     },
     "design a form by commands, given as arguments or in a script",
     Tintsep::TOperands::DesignCommands},
    {"convert", Tintsep::RunConvertCommand,
     "convert a form file between the text and the binary format", Tintsep::TOperands::Files},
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

// Runs the hidden `tintsep completion bash|zsh|fish`, which prints that shell's completion from the
// tables (the build installs its output), and `tintsep completion packages`, which the scripts ask
// for the packages a designer can load.
int RunCompletion(std::span<const std::string> args) {
  if (args.size() != 1) {
    std::fputs("usage: tintsep completion bash|zsh|fish|packages\n", stderr);
    return 2;
  }
  if (args[0] == "packages") {
    for (const std::string& name : Tintsep::InstalledPackages()) std::printf("%s\n", name.c_str());
    return 0;
  }
  std::vector<Tintsep::TCompletedCommand> commands;
  for (const TCommand& c : kCommands)
    commands.push_back({c.Name, c.Summary, Tintsep::OptionTable(c.Name), c.Operands});
  try {
    const std::string script =
        Tintsep::CompletionScript(args[0], commands, Tintsep::DesignCommandNames());
    std::fputs(script.c_str(), stdout);
  } catch (const Tintsep::EUsageError& e) {
    std::fprintf(stderr, "tintsep: %s\n", Tintsep::EscapeControls(e.what()).c_str());
    return 2;
  }
  return 0;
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
  if (command == "completion") return RunCompletion(rest);
  if (command == "--version") {
    std::fputs(Tintsep::VersionText().c_str(), stdout);
    return 0;
  }
  if (command.empty()) {
    std::fprintf(stderr, "tintsep: no command given (%s)\n", CommandNames().c_str());
  } else {
    std::vector<std::string> known;
    for (const TCommand& c : kCommands) known.emplace_back(c.Name);
    known.insert(known.end(), {"--help", "--version"});
    std::fprintf(stderr, "tintsep: unknown command '%s' (%s)%s\n",
                 Tintsep::EscapeControls(command).c_str(), CommandNames().c_str(),
                 Tintsep::EscapeControls(Tintsep::DidYouMean(command, known)).c_str());
  }
  std::fputs("Try 'tintsep --help' for more information.\n", stderr);
  return 2;
}
