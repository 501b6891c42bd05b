#pragma once
// The options of the subcommands, parsed and checked apart from running them. Each subcommand has
// one table of its options, which drives both the parsing and the help.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Tintsep {

// The file format of the four plate files.
enum class TPlateFormat { Png, Tiff, Bmp };

// Returns the file-name extension written for a plate format, without the dot ("png", "tif",
// "bmp").
const char* PlateExtension(TPlateFormat format);

// What `tintsep separate` was asked to do.
struct TSeparateOptions {
  std::vector<std::string> Inputs;          // picture files, in the order given; "-" is stdin
  std::string OutputDir = ".";              // folder the outputs go to
  bool ToStdout = false;                    // -o -: the one output file goes to stdout
  TPlateFormat Format = TPlateFormat::Png;  // format of the plate files
  std::array<bool, 4> Plates{true, true, true, true};  // which of C, M, Y, K are written
  bool Cmyk = false;                                   // also <stem>-cmyk.tif
  bool Preview = false;                                // also <stem>-preview.png
  unsigned Depth = 8;                                  // bits per plate sample: 8 or 16
  std::string Profile;  // --profile as given: plates through this CMYK profile; empty: the rule
  int Intent = 0;       // ICC rendering intent: 0 perceptual, 1 relative, 2 saturation, 3 absolute
  bool BlackPoint = false;                 // black point compensation
  bool ProfileOnly = false;                // an option that works only with --profile was given
  std::string Name;                        // output name template; empty: the default
  bool Yes = false;                        // answer OK to the conversion question
  bool Sync = false;                       // every new file on the disk before its rename
  bool NoClobber = false;                  // refuse a picture when one of its outputs exists
  bool Verbose = false;                    // list every file written
  bool Quiet = false;                      // no notes
  bool Json = false;                       // one JSON line per input on stdout, then a summary
  bool AutoOrient = false;                 // turn the pixels upright by the EXIF orientation
  unsigned Jobs = 0;                       // inputs at once; 0 = one per usable core
  std::optional<std::uint64_t> MaxPixels;  // pixel limit for loading, when given
  bool Help = false;                       // print the help and do nothing else
  bool Version = false;                    // print the version and do nothing else

  // Returns how many files each picture (each page) gets.
  std::size_t FilesPerPicture() const;
};

// What `tintsep palette` was asked to do.
struct TPaletteOptions {
  std::string GlyphDir;  // write each entry's glyph as a PNG into this folder, when given
  bool Help = false;
};

// What `tintsep design` was asked to do.
struct TDesignOptions {
  std::vector<std::string> Packages;  // loaded first, in the order given
  std::string Script;                 // a file of commands, run after the arguments' ones
  std::vector<std::string> Commands;  // the commands given as arguments
  bool Help = false;
};

// What `tintsep convert` was asked to do.
struct TConvertOptions {
  std::string Input;
  std::string Output;
  std::optional<bool> ToBinary;  // --binary or --text; none: the other format than the input's
  bool Help = false;
};

// A command line that cannot be run; what() is the text after "tintsep: ".
class EUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One option of a table: its short letter (0: none), its long name, the name of its value (empty:
// a flag), its help (lines after the first start with a newline), and what it does.
template <typename TOptions>
struct TOptionSpec {
  char Short;
  std::string_view Long;
  std::string_view Value;
  std::string_view Help;
  // Applies the option; name is the spelling used (for messages), value empty for a flag.
  void (*Apply)(TOptions& options, const std::string& name, const std::string& value);
  // The values a shell completes, blank-separated; empty: by Value (DIR, FILE, NAME or none).
  std::string_view Choices = {};
};

// One option of a subcommand as the shells' completions see it.
struct TOptionInfo {
  char Short;
  std::string_view Long;
  std::string_view Value;  // empty: a flag
  std::string_view Help;
  std::string_view Choices;
};

// Returns the options of a subcommand (separate, palette, design or convert; none for another).
std::vector<TOptionInfo> OptionTable(std::string_view command);

// Returns "; did you mean 'X'?" for the candidate word is most likely a slip for (an edit
// distance of at most 2, a swap of neighbours counting one, else the shortest candidate that
// begins with word), or "" when none is.
std::string DidYouMean(std::string_view word, std::span<const std::string> candidates);

// Parses the arguments after "separate": "--name value", "--name=value", "-o DIR", "-oDIR",
// bundled flags ("-yj4"), "--" before inputs, "-" as an input. Raises EUsageError for an unknown
// option, a missing or bad value, or no input (unless --help or --version was given).
TSeparateOptions ParseSeparateOptions(std::span<const std::string> args);

// Parses the arguments after "palette", the same way.
TPaletteOptions ParsePaletteOptions(std::span<const std::string> args);

// Parses the arguments after "design", the same way; the other arguments are commands. Raises
// EUsageError for an unknown option or a missing value.
TDesignOptions ParseDesignOptions(std::span<const std::string> args);

// Parses the arguments after "convert", the same way. Raises EUsageError unless one input and one
// output are given (or --help).
TConvertOptions ParseConvertOptions(std::span<const std::string> args);

// Returns the text printed by `tintsep separate --help` (and by `tintsep --help` after the
// commands), rule and worked colour included.
std::string HelpText();

// Returns the text printed by `tintsep palette --help`.
std::string PaletteHelpText();

// Returns the option lines of `tintsep design --help`.
std::string DesignOptionsHelp();

// Returns the text printed by `tintsep convert --help`.
std::string ConvertHelpText();

// Returns the version line printed by `tintsep --version`.
std::string VersionText();

}  // namespace Tintsep
