#pragma once
// `tintsep design`: a small scriptable form designer over the form streaming, and
// `tintsep convert`: the host's conversion of form files between the text and binary formats.

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace Tintsep {

// Runs `tintsep design` with the arguments after "design"; returns the exit status (0, 1 when a
// command failed, 2 for a usage error). Output goes to out, errors to err.
int RunDesignCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// Returns the names of the designer's commands, in the order its help lists them.
std::vector<std::string> DesignCommandNames();

// Runs `tintsep convert [--text|--binary] INPUT OUTPUT`; returns the exit status.
int RunConvertCommand(std::span<const std::string> args);

}  // namespace Tintsep
