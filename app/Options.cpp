#include "Options.h"

#include <charconv>
#include <limits>

namespace Tintsep {

namespace {

// Parses a whole decimal number in [min, max]; anything else is a usage error naming the option.
std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t min,
                          std::uint64_t max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    throw EUsageError(option + " wants a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", not '" + text + "'");
  }
  return value;
}

TPlateFormat ParseFormat(const std::string& text) {
  if (text == "png") return TPlateFormat::Png;
  if (text == "tiff" || text == "tif") return TPlateFormat::Tiff;
  if (text == "bmp") return TPlateFormat::Bmp;
  throw EUsageError("--format wants png, tiff or bmp, not '" + text + "'");
}

}  // namespace

const char* PlateExtension(TPlateFormat format) {
  switch (format) {
    case TPlateFormat::Png:
      return "png";
    case TPlateFormat::Tiff:
      return "tif";
    case TPlateFormat::Bmp:
      return "bmp";
  }
  return "png";
}

TSeparateOptions ParseSeparateOptions(std::span<const std::string> args) {
  TSeparateOptions options;
  bool only_inputs = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_inputs || arg.size() < 2 || arg[0] != '-') {
      options.Inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_inputs = true;
      continue;
    }
    // Split "--name=value", "-oDIR" and "-j4" into a name and an attached value.
    std::string name = arg;
    std::optional<std::string> attached;
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      attached = arg.substr(2);
    }
    const auto value = [&]() -> std::string {
      if (attached) return *attached;
      if (i + 1 >= args.size()) throw EUsageError(name + " wants a value");
      return args[++i];
    };
    const auto no_value = [&] {
      if (attached) throw EUsageError(name + " takes no value");
    };
    if (name == "-h" || name == "--help") {
      no_value();
      options.Help = true;
    } else if (name == "--version") {
      no_value();
      options.Version = true;
    } else if (name == "-o" || name == "--output") {
      options.OutputDir = value();
      if (options.OutputDir.empty()) throw EUsageError(name + " wants a folder");
    } else if (name == "--format") {
      options.Format = ParseFormat(value());
    } else if (name == "--cmyk") {
      no_value();
      options.Cmyk = true;
    } else if (name == "--preview") {
      no_value();
      options.Preview = true;
    } else if (name == "-y" || name == "--yes") {
      no_value();
      options.Yes = true;
    } else if (name == "-j" || name == "--jobs") {
      options.Jobs = static_cast<unsigned>(ParseNumber(name, value(), 1, 1024));
    } else if (name == "--max-pixels") {
      options.MaxPixels = ParseNumber(name, value(), 1, std::numeric_limits<std::int64_t>::max());
    } else {
      throw EUsageError("unknown option '" + arg + "'");
    }
  }
  if (!options.Help && !options.Version && options.Inputs.empty()) {
    throw EUsageError("no input picture given");
  }
  return options;
}

std::string HelpText() {
  return R"(Usage: tintsep separate [options] INPUT...
       tintsep palette [options]
       tintsep design [--package NAME]... [--script FILE] [COMMAND]...
       tintsep convert [--text|--binary] INPUT OUTPUT

Separates each picture (PNG, JPEG, TIFF or BMP, known by its contents) into the four plates of
four-colour printing, cyan, magenta, yellow and black, and writes them as grey images whose value
is the amount of ink: <stem>-C, <stem>-M, <stem>-Y and <stem>-K.

For each pixel, with max the largest of R, G and B (0 = no ink, 255 = full coverage):
  K = 255 - max(R, G, B)   C = max - R   M = max - G   Y = max - B
For example R 200 G 100 B 50 gives C 0 M 100 Y 150 K 55.

Options:
  -o, --output DIR     write into DIR (default: the current folder)
      --format FMT     plate files: png (default, 8-bit grey), tiff (8-bit grey) or
                       bmp (24-bit, exactly the plates' bytes)
      --cmyk           also write <stem>-cmyk.tif, one CMYK TIFF holding the four inks
      --preview        also write <stem>-preview.png: the picture, each ink as it prints on
                       white paper, and the four printed together
  -y, --yes            answer OK when a picture must first be converted to 24-bit colour
  -j, --jobs N         separate N pictures at once (default: one per core)
      --max-pixels N   refuse pictures of more than N pixels (default: 268435456)
  -h, --help           show this text
      --version        show the version

A picture that is not 24-bit asks before it is converted: on a terminal tintsep asks; with --yes
the answer is OK; otherwise that picture fails. Every file of a picture is written complete or not
at all; existing files are replaced only when all of that picture's files are ready, and an input
is never overwritten.

Exit status: 0 when every picture succeeded, 1 when any failed (the rest are still done), 2 for a
usage error, 128 + the signal when interrupted (130 for Ctrl-C).
)";
}

std::string VersionText() { return "tintsep 1.0.0\n"; }

}  // namespace Tintsep
