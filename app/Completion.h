#pragma once
// The shells' completions of tintsep, written from the same tables that parse its command lines,
// so that they cannot drift from them; and the package names they offer, found at completion time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"

namespace Tintsep {

// What a subcommand takes after its options.
enum class TOperands { None, Files, DesignCommands };

// One subcommand as its completion sees it.
struct TCompletedCommand {
  std::string_view Name;
  std::string_view Summary;
  std::vector<TOptionInfo> Options;
  TOperands Operands;
};

// Returns the completion script for shell (bash, zsh or fish) of the commands, the designer's
// commands among the operands of design; raises EUsageError for another shell. The scripts ask
// `tintsep completion packages` for package names when they are wanted.
std::string CompletionScript(std::string_view shell, std::span<const TCompletedCommand> commands,
                             std::span<const std::string> designCommands);

// Returns the names of the packages a designer can load by name: the modules libNAME.so beside
// the tool and beside the runtime that export a package's unit table, sorted; a name holding a
// line break is left out, as the names are listed one a line.
std::vector<std::string> InstalledPackages();

}  // namespace Tintsep
