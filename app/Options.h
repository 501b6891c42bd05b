#pragma once
// The options of `tintsep separate`, parsed and checked apart from running them.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tintsep {

// The file format of the four plate files.
enum class TPlateFormat { Png, Tiff, Bmp };

// Returns the file-name extension written for a plate format, without the dot ("png", "tif",
// "bmp").
const char* PlateExtension(TPlateFormat format);

// What `tintsep separate` was asked to do.
struct TSeparateOptions {
  std::vector<std::string> Inputs;          // picture files, in the order given
  std::string OutputDir = ".";              // folder the outputs go to
  TPlateFormat Format = TPlateFormat::Png;  // format of the plate files
  bool Cmyk = false;                        // also <stem>-cmyk.tif
  bool Preview = false;                     // also <stem>-preview.png
  bool Yes = false;                         // answer OK to the conversion question
  unsigned Jobs = 0;                        // inputs at once; 0 = one per core
  std::optional<std::uint64_t> MaxPixels;   // pixel limit for loading, when given
  bool Help = false;                        // print the help and do nothing else
  bool Version = false;                     // print the version and do nothing else
};

// A command line that cannot be run; what() is the text after "tintsep: ".
class EUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses the arguments after "separate"; raises EUsageError for an unknown option, a missing or
// bad value, or no input (unless --help or --version was given).
TSeparateOptions ParseSeparateOptions(std::span<const std::string> args);

// Returns the text printed by `tintsep --help`, rule and worked colour included.
std::string HelpText();

// Returns the version line printed by `tintsep --version`.
std::string VersionText();

}  // namespace Tintsep
