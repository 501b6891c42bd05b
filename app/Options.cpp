/*
 * Turns the arguments of the separate, palette, design and convert subcommands into option structs
 * and builds their help texts. One table per subcommand ties an option's spelling and help to a
 * small function that stores its value. ParseByTable walks the arguments once, from left to right,
 * and calls those functions as it meets the options. A value is checked on its own inside the
 * table function, while rules between options wait until the whole line has been read, because
 * options may come in any order. TableHelp and OptionTable read the same tables, so a new entry
 * reaches the parser, the help and the completions together. A command line that breaks a rule
 * leaves as EUsageError.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "OutputNames.h"

namespace Tintsep {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char may hold for bytes above 127.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Parses a whole decimal number in [min, max]; anything else is a usage error naming the option.
std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t min,
                          std::uint64_t max) {
  // For an unsigned type, from_chars takes neither a sign nor leading blanks, so "-1", "+4" and "
  // 4" are refused, not wrapped or trimmed.
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too big for 64 bits shows in ec, and trailing text shows in ptr: "4x" parses as 4 but
  // stops one character before end, so it is refused.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    throw EUsageError(option + " wants a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", not '" + text + "'");
  }
  return value;
}

// Letter case is ignored for the match, but the error quotes the text as it was typed.
TPlateFormat ParseFormat(const std::string& option, const std::string& text) {
  const std::string name = Lower(text);
  if (name == "png") return TPlateFormat::Png;
  if (name == "tiff" || name == "tif") return TPlateFormat::Tiff;
  if (name == "bmp") return TPlateFormat::Bmp;
  throw EUsageError(option + " wants png, tiff or bmp, not '" + text + "'");
}

// "K", "c,m", "CMYK", "none".
std::array<bool, 4> ParsePlates(const std::string& option, const std::string& text) {
  // Starts with all four plates off, unlike the default in TSeparateOptions, so only the letters
  // listed are switched on.
  std::array<bool, 4> plates{};
  // Must come before the loop, which would stop at the "n" as an unknown plate.
  if (Lower(text) == "none") return plates;
  bool any = false;
  for (const char c : text) {
    // Separators are skipped wherever they stand, so "CM", "C,M" and "c, m" mean the same.
    if (c == ',' || c == ' ') continue;
    // The position in "cmyk" is the index into the plates: "K" is found at 3 and sets plates[3].
    // The order of the letters must therefore stay that of TSeparateOptions::Plates.
    const auto at = std::string_view("cmyk").find(
        static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (at == std::string_view::npos) {
      throw EUsageError(option + " wants plates from C, M, Y and K (or none), not '" + text + "'");
    }
    // A repeated letter just sets the same flag again, so "CC" equals "C".
    plates[at] = any = true;
  }
  // Catches an empty list or one of separators only, such as ",". Leaving out every plate has to
  // be asked for with "none".
  if (!any)
    throw EUsageError(option + " wants plates from C, M, Y and K (or none), not '" + text + "'");
  return plates;
}

// Checks a name template while the command line is parsed, so that a bad one fails before any
// picture is opened. The parsed form is dropped afterwards; the option keeps the text.
void CheckTemplate(const std::string& option, const std::string& text) {
  if (text.empty()) throw EUsageError(option + " wants a name template");
  // An optional lets the construction sit inside the try block while the parsed template stays
  // usable after it.
  std::optional<TNameTemplate> parsed;
  try {
    parsed.emplace(text);
  } catch (const EUsageError& e) {
    // Raised again only to put the option's spelling in front, since the template parser is given
    // just the text.
    throw EUsageError(option + ": " + e.what());
  }
  // Asked for however many outputs are chosen: "--plates K -n {stem}" is refused too.
  if (!parsed->Has(TNameTemplate::TField::Ink)) {
    throw EUsageError(option + " must hold {ink}, or the plates would share one name");
  }
  // Looks at the raw text, so a slash is refused anywhere in the template.
  if (text.find('/') != std::string::npos) {
    throw EUsageError(option + " names files, not folders: use -o for the folder");
  }
}

using TSpec = TOptionSpec<TSeparateOptions>;
// Fields stand in the order of TOptionSpec: letter, long name, value name, help, function,
// choices. An empty value name is what makes an entry a flag for the parser. The lambdas must
// capture nothing, because Apply is a plain function pointer. The order of the entries is the
// order of the help lines, and it also settles ties between equally close suggestions.
const TSpec kSeparateTable[] = {
    {'o', "output", "DIR",
     "write into DIR (default: the current folder); -o - writes the one\n"
     "output file to standard output",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       if (v.empty()) throw EUsageError(name + " wants a folder");
       o.OutputDir = v;
       // Assigned rather than only set to true, so the last -o wins: "-o - -o out" writes into the
       // folder again. A folder really called "-" can be given as "./-".
       o.ToStdout = v == "-";
     }},
    {0, "format", "FMT",
     "plate files: png (default, 8-bit grey), tiff (8-bit grey) or\n"
     "bmp (24-bit, exactly the plates' bytes); any case",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       o.Format = ParseFormat(name, v);
     },
     "png tiff bmp"},
    {0, "depth", "BITS",
     "bits per plate sample: 8 (default) or 16, for PNG and TIFF plates\n"
     "and the CMYK TIFF; a 16-bit picture is separated at 16 bits, an 8-bit\n"
     "one widened exactly (v x 257) first",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       // Compared as text, so spellings such as "08" or "16.0" are refused.
       if (v != "8" && v != "16") throw EUsageError(name + " wants 8 or 16, not '" + v + "'");
       o.Depth = v == "16" ? 16 : 8;
     },
     "8 16"},
    {'p', "plates", "LIST",
     "write only these plates, e.g. K or C,M (default: CMYK; none with\n"
     "--cmyk or --preview writes only those)",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       // Replaces the whole set, so a second --plates overrides the first instead of adding to it.
       o.Plates = ParsePlates(name, v);
     },
     "C M Y K C,M,Y CMYK none"},
    {0, "cmyk", "",
     "also write <stem>-cmyk.tif, one TIFF holding the four inks: device\n"
     "CMYK by the fixed rule above, with no colour profile on purpose, or\n"
     "with --profile that profile's CMYK, recording the profile",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Cmyk = true; }},
    {0, "profile", "ICC",
     "separate through this output CMYK profile (a file, or a name found in\n"
     "the system's colour folders) instead of the rule; the picture's own\n"
     "profile is the source, sRGB when it has none; 16-bit pictures convert at\n"
     "16 bits, CMYK ones from their own profile (without one, as they are)",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       if (v.empty()) throw EUsageError(name + " wants a CMYK colour profile");
       o.Profile = v;
     }},
    {0, "intent", "INTENT",
     "with --profile: perceptual (default, as LittleCMS's and ImageMagick's\n"
     "tools choose), relative, saturation or absolute",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       static constexpr std::string_view kIntents[] = {"perceptual", "relative", "saturation",
                                                       "absolute"};
       // Lower returns a temporary, but it lives until the search ends, and the result points into
       // the static array, not into the temporary.
       const auto* const at = std::find(std::begin(kIntents), std::end(kIntents), Lower(v));
       if (at == std::end(kIntents)) {
         throw EUsageError(name + " wants perceptual, relative, saturation or absolute, not '" + v +
                           "'");
       }
       // The position in kIntents is the ICC number stored in Intent: "saturation" is at index 2
       // and gives 2. Reordering the names would silently select other intents.
       o.Intent = static_cast<int>(at - std::begin(kIntents));
       // Only notes that --profile is needed. The test waits until all arguments are read, so
       // --intent may stand before --profile.
       o.ProfileOnly = true;
     },
     "perceptual relative saturation absolute"},
    {0, "black-point-compensation", "", "with --profile: map the source's black to the ink's",
     [](TSeparateOptions& o, const std::string&, const std::string&) {
       // Sets both flags: the setting itself, and the note that it needs --profile.
       o.BlackPoint = o.ProfileOnly = true;
     }},
    {0, "preview", "",
     "also write <stem>-preview.png: the picture, each ink as it prints on\n"
     "white paper, and the four printed together",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Preview = true; }},
    {'n', "name", "TEMPLATE",
     "output names from {stem} and {ext} (the input's name and\n"
     "extension), {ink} (C, M, Y, K, cmyk, preview) and {page};\n"
     "each output's own extension is added. Default {stem}-{ink},\n"
     "and {stem}-{page}-{ink} for the pages of a multi-page TIFF",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       // Checked before it is stored, so Name holds either an accepted template or the empty
       // default.
       CheckTemplate(name, v);
       o.Name = v;
     },
     "{stem}-{ink} {stem}.{ext}-{ink} {stem}-{page}-{ink}"},
    {0, "auto-orient", "",
     "turn the pixels upright by the picture's EXIF orientation\n"
     "(default: keep the orientation as a tag where the file can hold it)",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.AutoOrient = true; }},
    {'y', "yes", "", "answer OK when a picture must first be converted to 24-bit colour",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Yes = true; }},
    {0, "sync", "",
     "put every file on the disk before its rename (default: only files that\n"
     "replace one), for when the inputs are deleted afterwards",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Sync = true; }},
    {0, "no-clobber", "", "refuse a picture (nothing written) when any of its outputs exists",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.NoClobber = true; }},
    {'j', "jobs", "N", "separate N pictures at once (default: one per usable core)",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       // The upper bound keeps the narrowing cast from losing anything. An explicit 0 is refused,
       // although a Jobs of 0 is the inner sign for one per usable core.
       o.Jobs = static_cast<unsigned>(ParseNumber(name, v, 1, 1024));
     }},
    {0, "max-pixels", "N", "refuse pictures of more than N pixels (default: 268435456)",
     [](TSeparateOptions& o, const std::string& name, const std::string& v) {
       // The limit is the largest signed 64-bit number, so the stored value also fits a signed
       // type of that width.
       o.MaxPixels = ParseNumber(name, v, 1, std::numeric_limits<std::int64_t>::max());
     }},
    {'v', "verbose", "", "list each file written, with its size",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Verbose = true; }},
    {'q', "quiet", "", "leave out the notes (what was done to a picture on the way)",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Quiet = true; }},
    {0, "json", "",
     "print on standard output one JSON object a line for each input as it\n"
     "ends (its files, notes and outcome), and a summary line last",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Json = true; }},
    {'h', "help", "", "show this text",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Help = true; }},
    {0, "version", "", "show the version",
     [](TSeparateOptions& o, const std::string&, const std::string&) { o.Version = true; }},
};

using TPaletteSpec = TOptionSpec<TPaletteOptions>;
// Neither entry sets a conflict with the other, so ParsePaletteOptions has only stray operands
// left to check.
const TPaletteSpec kPaletteTable[] = {
    {0, "glyphs", "DIR", "write each entry's glyph into DIR as a PNG, enlarged eight times",
     [](TPaletteOptions& o, const std::string& name, const std::string& v) {
       if (v.empty()) throw EUsageError(name + " wants a folder");
       o.GlyphDir = v;
     }},
    {'h', "help", "", "show this text",
     [](TPaletteOptions& o, const std::string&, const std::string&) { o.Help = true; }},
};

using TDesignSpec = TOptionSpec<TDesignOptions>;
const TDesignSpec kDesignTable[] = {
    {0, "package", "NAME",
     "load the package NAME as a form designer does and call its\n"
     "Register; again for more packages",
     [](TDesignOptions& o, const std::string& name, const std::string& v) {
       if (v.empty()) throw EUsageError(name + " wants a package name");
       // Appends, so that repeated --package options add up and keep their order, unlike the
       // options that overwrite.
       o.Packages.push_back(v);
     }},
    {0, "script", "FILE",
     "run the commands of FILE, one per line, after those given as\n"
     "arguments",
     [](TDesignOptions& o, const std::string& name, const std::string& v) {
       if (v.empty()) throw EUsageError(name + " wants a file");
       o.Script = v;
     }},
    {'h', "help", "", "show this text",
     [](TDesignOptions& o, const std::string&, const std::string&) { o.Help = true; }},
};

using TConvertSpec = TOptionSpec<TConvertOptions>;
// Both format flags write the same optional, so the last one given wins. With neither, it stays
// empty, which is how the default of switching formats is told apart from an explicit choice.
const TConvertSpec kConvertTable[] = {
    {0, "text", "", "write the text format",
     [](TConvertOptions& o, const std::string&, const std::string&) { o.ToBinary = false; }},
    {0, "binary", "", "write the binary format (default: the format the input is not in)",
     [](TConvertOptions& o, const std::string&, const std::string&) { o.ToBinary = true; }},
    {'h', "help", "", "show this text",
     [](TConvertOptions& o, const std::string&, const std::string&) { o.Help = true; }},
};

// Gives the names their leading dashes, because DidYouMean compares them with words as typed,
// dashes included.
template <typename TOptions>
std::vector<std::string> LongNames(std::span<const TOptionSpec<TOptions>> table) {
  std::vector<std::string> names;
  for (const auto& entry : table) names.push_back("--" + std::string(entry.Long));
  return names;
}

// Drops the Apply pointer, whose type depends on the options struct, so that the tables of all
// subcommands come out as one type. The copied views point at string literals and stay valid for
// the whole run.
template <typename TOptions>
std::vector<TOptionInfo> Infos(std::span<const TOptionSpec<TOptions>> table) {
  std::vector<TOptionInfo> infos;
  for (const auto& e : table) infos.push_back({e.Short, e.Long, e.Value, e.Help, e.Choices});
  return infos;
}

// The edit distance of a and b, a swap of neighbours counting one edit.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Cell d[i][j] holds the distance between the first i characters of a and the first j of b. The
  // extra row and column stand for the empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Reaching an empty text from i characters takes i deletions; the row below is the same for
  // insertions.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The three choices are to delete a character of a, to insert one of b, or to move on along
      // both, which is free when the characters match.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "--formta" against "--format", the last two characters are crossed, so the cell takes
      // the value from before the pair plus one: 1 instead of the 2 that two substitutions would
      // cost. The tests on i and j keep both the characters and d[i - 2][j - 2] in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Parses args by the table; the rest are operands, in order.
template <typename TOptions>
void ParseByTable(std::span<const TOptionSpec<TOptions>> table, std::span<const std::string> args,
                  TOptions& options, std::vector<std::string>& operands) {
  bool only_operands = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is shorter than two characters and so counts as an operand, which is how standard
    // input gets through. An empty argument does too.
    if (only_operands || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    // Only the first "--" is dropped; a later one is an operand like everything after it.
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    // Takes the next argument as the value of name.
    const auto next = [&](const std::string& name) -> std::string {
      // Moves i on, so the loop does not read the value again as an argument. The value is taken
      // whatever it looks like, which lets "-o -" work, but also means that "-o --yes" names a
      // folder "--yes". The reference arg still refers to the option itself.
      if (i + 1 >= args.size()) throw EUsageError(name + " wants a value");
      return args[++i];
    };
    if (arg.starts_with("--")) {
      // Only the first "=" splits, so "--name=a=b" has the value "a=b". Without one, eq is npos
      // and substr returns the whole argument.
      const auto eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      // Only the full name matches; a shortened one such as "--prev" is an error that comes with a
      // suggestion.
      const auto entry = std::find_if(table.begin(), table.end(), [&](const auto& s) {
        return "--" + std::string(s.Long) == name;
      });
      if (entry == table.end()) {
        throw EUsageError("unknown option '" + name + "'" + DidYouMean(name, LongNames(table)));
      }
      if (entry->Value.empty()) {
        if (eq != std::string::npos) throw EUsageError(name + " takes no value");
        entry->Apply(options, name, "");
      } else {
        // "--output=" passes an empty value on and does not fetch the next argument; the option's
        // own function decides whether empty is allowed.
        entry->Apply(options, name, eq != std::string::npos ? arg.substr(eq + 1) : next(name));
      }
      continue;
    }
    // Short options, bundled: flags run on; one that wants a value takes the rest or the next.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const std::string name = std::string("-") + arg[at];
      const auto entry = std::find_if(table.begin(), table.end(),
                                      [&](const auto& s) { return s.Short == arg[at]; });
      // Flags earlier in the bundle have been applied by now, but the exception discards the
      // half-filled options along with the call.
      if (entry == table.end()) {
        // "-format" is more likely a long option with one dash than a bundle.
        throw EUsageError(
            "unknown option '" + (at == 1 ? arg : name) + "'" +
            (at == 1 && arg.size() > 2 ? DidYouMean("-" + arg, LongNames(table)) : ""));
      }
      if (entry->Value.empty()) {
        entry->Apply(options, name, "");
        continue;
      }
      // The rest is passed as it stands, with no "=" removed: "-j=4" gives the value "=4", which
      // ParseNumber refuses.
      entry->Apply(options, name, at + 1 < arg.size() ? arg.substr(at + 1) : next(name));
      // The rest of the argument, or the next one, has been used as the value, so no more letters
      // may be read from it.
      break;
    }
  }
}

// The table as help lines: "  -o, --output DIR     text".
template <typename TOptions>
std::string TableHelp(std::span<const TOptionSpec<TOptions>> table) {
  // The column at which help texts start, counted from 0.
  constexpr std::size_t kColumn = 23;
  std::string out;
  for (const auto& entry : table) {
    std::string left =
        entry.Short ? std::string("  -") + entry.Short + ", " : std::string("      ");
    left.append("--").append(entry.Long);
    if (!entry.Value.empty()) left.append(" ").append(entry.Value);
    // Leaves at least two blanks between option and help. "  -o, --output DIR" has 18 characters
    // and gets 5 blanks; "      --black-point-compensation" has 32, so its help starts on the next
    // line.
    if (left.size() + 1 < kColumn) {
      left.append(kColumn - left.size(), ' ');
    } else {
      left.push_back('\n');
      left.append(kColumn, ' ');
    }
    std::string help(entry.Help);
    // Indents each further line of the help to the same column. The step skips the newline and the
    // blanks just inserted; without it, find would return the same newline forever.
    for (std::size_t nl = 0; (nl = help.find('\n', nl)) != std::string::npos; nl += kColumn + 1) {
      help.insert(nl + 1, std::string(kColumn, ' '));
    }
    out += left + help + "\n";
  }
  return out;
}

}  // namespace

// The struct type is named in each call because it cannot be deduced when an array is converted to
// a span. An unknown command gives an empty list, not an error.
std::vector<TOptionInfo> OptionTable(std::string_view command) {
  if (command == "separate") return Infos<TSeparateOptions>(kSeparateTable);
  if (command == "palette") return Infos<TPaletteOptions>(kPaletteTable);
  if (command == "design") return Infos<TDesignOptions>(kDesignTable);
  if (command == "convert") return Infos<TConvertOptions>(kConvertTable);
  return {};
}

std::string DidYouMean(std::string_view word, std::span<const std::string> candidates) {
  // Dashes are not letters a slip would change: "-x" is no slip for "-h".
  const std::size_t letters = word.size() - std::min(word.size(), word.find_first_not_of('-'));
  const std::string* best = nullptr;
  // One more than the largest distance accepted, since the test below is strict. Being strict, it
  // also keeps the earlier of two equally close candidates.
  std::size_t best_distance = 3;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(word, candidate);
    // The distance must also stay below the number of letters, or a short word could be changed
    // completely and still count as a slip.
    if (distance < best_distance && distance < letters) {
      best = &candidate;
      best_distance = distance;
    }
  }
  // Reached when no candidate is close enough. "--prev" is three insertions away from "--preview",
  // too far for the first pass, but it is a prefix of it. At least two letters are asked for,
  // because a single one says too little.
  if (best == nullptr && letters >= 2) {
    for (const std::string& candidate : candidates)
      if (candidate.starts_with(word) && (best == nullptr || candidate.size() < best->size()))
        best = &candidate;
  }
  // Copies the name out, since best points into the caller's candidates, which may be temporaries.
  return best == nullptr ? "" : "; did you mean '" + *best + "'?";
}

// The extension can differ from the option's value: TIFF is chosen as "tiff" or "tif" but written
// as "tif".
const char* PlateExtension(TPlateFormat format) {
  switch (format) {
    case TPlateFormat::Png:
      return "png";
    case TPlateFormat::Tiff:
      return "tif";
    case TPlateFormat::Bmp:
      return "bmp";
  }
  // Reached only by a value that is none of the enumerators; it falls back to the default format.
  return "png";
}

std::size_t TSeparateOptions::FilesPerPicture() const {
  // The two flags add 0 or 1 each: the defaults give 4, --cmyk makes it 5, and "--plates none
  // --cmyk" gives 1.
  return static_cast<std::size_t>(std::count(Plates.begin(), Plates.end(), true)) + Cmyk + Preview;
}

TSeparateOptions ParseSeparateOptions(std::span<const std::string> args) {
  TSeparateOptions options;
  // Operands go straight into Inputs, in the order given.
  ParseByTable<TSeparateOptions>(kSeparateTable, args, options, options.Inputs);
  // Must precede the checks, or "--help" alone would fail for want of an input. Errors found while
  // parsing are still raised before this point.
  if (options.Help || options.Version) return options;
  if (options.Inputs.empty()) throw EUsageError("no input picture given");
  if (options.FilesPerPicture() == 0) {
    throw EUsageError("--plates none leaves nothing to write: add --cmyk or --preview");
  }
  if (std::count(options.Inputs.begin(), options.Inputs.end(), "-") > 1) {
    throw EUsageError("standard input (-) can be read only once");
  }
  if (options.ToStdout && options.Json) {
    throw EUsageError("-o - and --json both write to standard output: choose one");
  }
  // The file count is per page, and nothing here opens the input, so this check cannot tell how
  // many pages it holds.
  if (options.ToStdout && (options.Inputs.size() != 1 || options.FilesPerPicture() != 1)) {
    throw EUsageError(
        "-o - writes one file to standard output: give one input and choose one "
        "output (e.g. --plates K, or --plates none --cmyk)");
  }
  if (options.Verbose && options.Quiet) throw EUsageError("--verbose and --quiet contradict");
  // The clash exists only when plates are written: with "--plates none --cmyk", the plate format
  // goes unused and 16 bits are allowed.
  if (options.Depth == 16 && options.Format == TPlateFormat::Bmp &&
      std::count(options.Plates.begin(), options.Plates.end(), true) > 0) {
    throw EUsageError("--depth 16: BMP plates hold 8 bits; use --format png or tiff");
  }
  if (options.ProfileOnly && options.Profile.empty()) {
    throw EUsageError("--intent and --black-point-compensation need --profile");
  }
  return options;
}

TPaletteOptions ParsePaletteOptions(std::span<const std::string> args) {
  TPaletteOptions options;
  std::vector<std::string> operands;
  ParseByTable<TPaletteOptions>(kPaletteTable, args, options, operands);
  if (!operands.empty()) throw EUsageError("palette: unexpected argument '" + operands[0] + "'");
  return options;
}

TDesignOptions ParseDesignOptions(std::span<const std::string> args) {
  TDesignOptions options;
  // Operands become the commands. One that begins with a dash has to follow "--", or it is parsed
  // as an option.
  ParseByTable<TDesignOptions>(kDesignTable, args, options, options.Commands);
  return options;
}

TConvertOptions ParseConvertOptions(std::span<const std::string> args) {
  TConvertOptions options;
  std::vector<std::string> files;
  ParseByTable<TConvertOptions>(kConvertTable, args, options, files);
  // Returns before the count, so --help needs no file names.
  if (options.Help) return options;
  if (files.size() != 2) throw EUsageError("give one input and one output");
  options.Input = files[0];
  options.Output = files[1];
  return options;
}

// The option lines come from the table, but the text around them is fixed. The rule, the exit
// statuses and the promises about files must be edited by hand when the behaviour changes.
std::string HelpText() {
  return R"(Usage: tintsep separate [options] INPUT...

Separates each picture (PNG, JPEG, TIFF, BMP, GIF or WebP, known by its contents; - reads one from
standard input) into the four plates of four-colour printing, cyan, magenta, yellow and black, and
writes them as grey images whose value is the amount of ink: <stem>-C, <stem>-M, <stem>-Y and
<stem>-K. Every page of a multi-page TIFF is separated; of an animated GIF or WebP, the first frame. An input may also be a form file (text or
binary): each TDvCMYKImage on it is separated at its own size into <stem>-<component>-C and so
on; `tintsep design --help` describes the form designer.

For each pixel, with max the largest of R, G and B (0 = no ink, 255 = full coverage):
  K = 255 - max(R, G, B)   C = max - R   M = max - G   Y = max - B
For example R 200 G 100 B 50 gives C 0 M 100 Y 150 K 55.
The rule reads the stored numbers: a picture's colour profile or gamma is not applied, and the
CMYK TIFF is device CMYK, not colour-managed. Resolution is kept in every output; the EXIF
orientation is kept as a tag where the format can hold one (PNG, TIFF).

Options:
)" + TableHelp<TSeparateOptions>(kSeparateTable) +
         R"(
A picture that is not 24-bit asks before it is converted: on a terminal tintsep asks (OK, Cancel,
or All for every picture still to come); with --yes the answer is OK; otherwise that picture fails.
Every file of a picture is written complete or not at all; existing files are replaced only when
all of that picture's files are ready, and an input is never overwritten.

Exit status: 0 when every picture succeeded, 1 when any failed (the rest are still done), 2 for a
usage error, 128 + the signal when interrupted (130 for Ctrl-C).
)";
}

std::string PaletteHelpText() {
  return "Usage: tintsep palette [options]\n\nLoads the package Tintsep as a form designer does, "
         "calls its Register and lists the palette.\n\nOptions:\n" +
         TableHelp<TPaletteOptions>(kPaletteTable);
}

// Returns the option lines alone, without the usage line that the palette and convert texts carry.
std::string DesignOptionsHelp() { return TableHelp<TDesignOptions>(kDesignTable); }

std::string ConvertHelpText() {
  return "Usage: tintsep convert [--text|--binary] INPUT OUTPUT\n\nConverts a form file between "
         "the text and the binary format (by default into the other one).\n\nOptions:\n" +
         TableHelp<TConvertOptions>(kConvertTable);
}

std::string VersionText() { return "tintsep 1.0.0\n"; }

}  // namespace Tintsep
