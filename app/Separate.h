#pragma once
// `tintsep separate`: each input through a form's TDvCMYKImage into plate files.

#include <span>
#include <string>
#include <vector>

#include "Options.h"
#include "Terminal.h"

namespace Tintsep {

// Separates every input of options, several at once, and writes each one's files as a set;
// reports each problem as one line on terminal. Returns 0 when every input succeeded, else 1.
int RunSeparate(const TSeparateOptions& options, TTerminal& terminal);

// Runs the subcommand with the arguments after "separate": help, version, usage errors (status 2)
// and RunSeparate. Returns the exit status.
int RunSeparateCommand(std::span<const std::string> args);

// One output file of a picture: its ink (C, M, Y, K, cmyk, preview) and its file name.
struct TOutputName {
  std::string Ink;
  std::string Name;
};

// Returns the files written for page (0 = the first) of an input of pages pages, in the order
// written: the chosen plates, then the CMYK TIFF and the preview when asked for, named by
// by --name or by default <stem>-<ink> (<stem>-<page>-<ink> for a multi-page input), each with
// its format's extension.
std::vector<TOutputName> OutputNames(const std::string& input, const TSeparateOptions& options,
                                     unsigned page = 0, unsigned pages = 1);

}  // namespace Tintsep
