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

// Returns the names of the files written for an input: <stem>-C.<ext> ... <stem>-K.<ext>, then
// <stem>-cmyk.tif and <stem>-preview.png when asked for.
std::vector<std::string> OutputNames(const std::string& input, const TSeparateOptions& options);

}  // namespace Tintsep
