#pragma once
// `tintsep separate`: each input through a form's TDvCMYKImage into plate files.

#include <span>
#include <string>

#include "Options.h"
#include "Terminal.h"

namespace Tintsep {

// Separates every input of options, several at once, and writes each one's files as a set;
// reports each problem as one line on terminal. Returns 0 when every input succeeded, else 1.
int RunSeparate(const TSeparateOptions& options, TTerminal& terminal);

// Runs the subcommand with the arguments after "separate": help, version, usage errors (status 2)
// and RunSeparate. Returns the exit status.
int RunSeparateCommand(std::span<const std::string> args);

}  // namespace Tintsep
