/*
 * Builds tab-completion scripts for bash, zsh and fish from the tool's option tables, and lists
 * the package modules found on disk. CompletionScript picks one generator by shell name; each
 * generator walks the same commands and options, uses KindOf to decide what an option's value is
 * completed with, and appends shell text to one string. Commands, options and designer commands
 * are fixed into the script when it is written. Package names are not: the scripts run the tool
 * again with `completion packages` whenever such a value is completed.
 */
#include "Completion.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "vcl/Packages.h"

namespace Tintsep {

namespace {

// What a shell offers for an option's value.
enum class TValueKind { None, Words, Folders, Files, Packages };

// Choices win over the placeholder, so an option with both a word list and the value name FILE
// offers the words. None is the answer for an unknown placeholder and for an empty one, so callers
// test Value.empty() first to tell a flag from an option whose value has no offers.
TValueKind KindOf(const TOptionInfo& option) {
  if (!option.Choices.empty()) return TValueKind::Words;
  if (option.Value == "DIR") return TValueKind::Folders;
  if (option.Value == "FILE") return TValueKind::Files;
  if (option.Value == "NAME") return TValueKind::Packages;
  return TValueKind::None;
}

// Returns the help's first words, up to a bracket, a colon or a semicolon: what a menu shows.
std::string Describe(std::string_view help) {
  std::string text(help.substr(0, help.find_first_of("(:;[")));
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && (text.back() == ' ' || text.back() == ',')) text.pop_back();
  return text;
}

// Returns text in single quotes for a POSIX shell and for fish (which both read '\'' as a quote).
std::string Quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The separator goes in only once out holds something, so there is none at the front and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& words, std::string_view between) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : std::string(between)) + w;
  return out;
}

// The spellings of an option: "-o --output", or "--format".
std::vector<std::string> Spellings(const TOptionInfo& option) {
  std::vector<std::string> names;
  // A Short of 0 means the option has no one-letter form; the long form is always present.
  if (option.Short != 0) names.push_back(std::string("-") + option.Short);
  names.push_back("--" + std::string(option.Long));
  return names;
}

// The script has two nested case statements: the outer on the subcommand in COMP_WORDS[1], the
// inner on the option whose value is being typed. For --format=p as one word, option is --format,
// prefix is --format= and cur is p, so an offer must carry the prefix again to replace the whole
// word. Where = breaks words, only the part after it is replaced and prefix stays empty.
std::string Bash(std::span<const TCompletedCommand> commands,
                 std::span<const std::string> designCommands) {
  std::vector<std::string> top;
  for (const TCompletedCommand& c : commands) top.emplace_back(c.Name);
  top.insert(top.end(), {"--help", "--version"});
  std::string s =
      "# bash completion for tintsep, written by `tintsep completion bash` from its option tables\n"
      "# Each offer is one line of compgen, kept whole: split or globbed, a name would become\n"
      "# other names. The word lists here are the tool's own.\n"
      "_tintsep_words() {\n"
      "  mapfile -t COMPREPLY < <(compgen -P \"$2\" -W \"$1\" -- \"$3\")\n"
      "}\n"
      "# compgen -W would expand a package's name, running what it holds: the names, one a line,\n"
      "# are matched as they are.\n"
      "_tintsep_packages() {\n"
      "  local name\n"
      "  COMPREPLY=()\n"
      "  while IFS= read -r name; do\n"
      "    [[ $name == \"$2\"* ]] && COMPREPLY+=(\"$1$name\")\n"
      "  done < <(\"${COMP_WORDS[0]}\" completion packages 2>/dev/null)\n"
      "}\n"
      "_tintsep() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} option= prefix= "
      "valued=\n"
      "  # --opt=value: one word when '=' does not break words, three (--opt = value) when it "
      "does.\n"
      "  if [[ $cur == --*=* ]]; then\n"
      "    option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=} valued=1\n"
      "  elif [[ $cur == = ]] && ((COMP_CWORD > 2)); then\n"
      "    option=$prev cur= valued=1\n"
      "  elif [[ $prev == = ]] && ((COMP_CWORD > 3)); then\n"
      "    option=${COMP_WORDS[COMP_CWORD-2]} valued=1\n"
      "  elif [[ $prev == -* ]]; then\n"
      "    option=$prev\n"
      "  fi\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    _tintsep_words \"" +
      Join(top, " ") +
      "\" '' \"$cur\"\n"
      "    return\n"
      "  fi\n"
      "  case ${COMP_WORDS[1]} in\n";
  for (const TCompletedCommand& c : commands) {
    s += "    " + std::string(c.Name) + ")\n      case $option in\n";
    std::vector<std::string> names;
    for (const TOptionInfo& o : c.Options) {
      const std::vector<std::string> spellings = Spellings(o);
      names.insert(names.end(), spellings.begin(), spellings.end());
      // A flag is still listed among the names offered after a dash, but gets no branch in the
      // inner case, so the word after it is completed as an ordinary operand.
      if (o.Value.empty()) continue;
      // Spellings joined by " | " form a case pattern, such as "-o | --output) ".
      s += "        " + Join(spellings, " | ") + ") ";
      switch (KindOf(o)) {
        case TValueKind::Words: {
          s += "_tintsep_words " + Quote(o.Choices) + R"( "$prefix" "$cur")";
          break;
        }
        case TValueKind::Folders:
          s += R"sh(mapfile -t COMPREPLY < <(compgen -P "$prefix" -d -- "$cur"))sh";
          break;
        case TValueKind::Files:
          s += R"sh(mapfile -t COMPREPLY < <(compgen -P "$prefix" -f -- "$cur"))sh";
          break;
        case TValueKind::Packages:
          s += R"(_tintsep_packages "$prefix" "$cur")";
          break;
        case TValueKind::None:
          s += "COMPREPLY=()";
          break;
      }
      // The return keeps a value's offers from being overwritten by the option names or operands
      // handled below the inner case.
      s += "; return ;;\n";
    }
    // A flag given a value, --cmyk=, gets nothing.
    s += "      esac\n      [[ $valued ]] && { COMPREPLY=(); return; }\n";
    s += "      if [[ $cur == -* ]]; then\n        _tintsep_words \"" + Join(names, " ") +
         "\" '' \"$cur\"\n";
    // The if opened above for words starting with a dash is still open here: an operand kind adds
    // its else branch, None adds nothing, and the fi after the switch closes it either way.
    switch (c.Operands) {
      case TOperands::Files:
        s += "      else\n        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
        break;
      case TOperands::DesignCommands:
        s += "      else\n        _tintsep_words \"" +
             Join(std::vector<std::string>(designCommands.begin(), designCommands.end()), " ") +
             "\" '' \"$cur\"\n";
        break;
      case TOperands::None:
        break;
    }
    s += "      fi\n      ;;\n";
  }
  // With -o filenames, readline treats the offers as file names: it adds a slash to folders and
  // quotes special characters on insertion.
  s += "  esac\n}\ncomplete -o filenames -F _tintsep tintsep\n";
  return s;
}

// Returns text for a zsh _arguments description or action: its brackets and colons escaped.
std::string ZshEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string Zsh(std::span<const TCompletedCommand> commands,
                std::span<const std::string> designCommands) {
  std::string s =
      "#compdef tintsep\n"
      "# zsh completion for tintsep, written by `tintsep completion zsh` from its option tables\n"
      "# compadd takes the names as they are and quotes them; _describe would read a colon as the\n"
      "# start of a description.\n"
      "_tintsep_packages() {\n"
      "  local -a packages expl\n"
      "  packages=(${(f)\"$(_call_program packages $_tintsep_tool completion packages "
      "2>/dev/null)\"})\n"
      "  _wanted packages expl package compadd -a packages\n"
      "}\n"
      "_tintsep() {\n"
      "  local curcontext=$curcontext state line _tintsep_tool=$words[1]\n"
      "  typeset -A opt_args\n"
      "  local -a subcommands=(\n";
  // _describe splits each entry at the first unescaped colon, so the one between name and summary
  // is added raw while those inside the summary are escaped.
  for (const TCompletedCommand& c : commands)
    s += "    " + Quote(std::string(c.Name) + ":" + ZshEscape(Describe(c.Summary))) + "\n";
  s += "  )\n"
       "  _arguments -C '(- :)--help[show the help]' '(- :)--version[show the version]' \\\n"
       "    '1:command:->command' '*::argument:->argument' && return\n"
       "  case $state in\n"
       "    command) _describe -t commands 'tintsep command' subcommands ;;\n"
       "    argument)\n"
       "      case $line[1] in\n";
  for (const TCompletedCommand& c : commands) {
    // -s lets one-letter options be stacked in one word, and -S stops offering options after a
    // bare --.
    s += "        " + std::string(c.Name) + ")\n          _arguments -s -S";
    for (const TOptionInfo& o : c.Options) {
      std::string description = ZshEscape(Describe(o.Help));
      // The enclosing brackets go on after escaping, since _arguments must read them as the
      // description's limits.
      description.insert(description.begin(), '[');
      description.push_back(']');
      std::string action;
      if (!o.Value.empty()) {
        switch (KindOf(o)) {
          case TValueKind::Words:
            action = "(" + std::string(o.Choices) + ")";
            break;
          case TValueKind::Folders:
            action = "_files -/";
            break;
          case TValueKind::Files:
            action = "_files";
            break;
          case TValueKind::Packages:
            action = "_tintsep_packages";
            break;
          case TValueKind::None:
            // A single space tells _arguments that a value is required but has no matches to
            // offer; the option still consumes the next word.
            action = " ";
            break;
        }
        // The value's name is shown as the message and is escaped; the action is not, because
        // _arguments has to interpret it. A flag skips this and keeps an empty action.
        action = ":" + ZshEscape(o.Value) + ":" + action;
      }
      // The list in parentheses names what is no longer offered once this option is used, so -o
      // also rules out --output and the reverse.
      const std::string exclusive =
          o.Short != 0 ? "(-" + std::string(1, o.Short) + " --" + std::string(o.Long) + ")" : "";
      // The + lets the value follow the letter directly or as the next word; the = below does the
      // same for the long form with an equals sign. A complete entry looks like '(-o
      // --output)-o+[Output file]:FILE:_files'.
      if (o.Short != 0) {
        s += " \\\n            " +
             Quote(exclusive + "-" + o.Short + (o.Value.empty() ? "" : "+") + description + action);
      }
      s += " \\\n            " + Quote(exclusive + "--" + std::string(o.Long) +
                                       (o.Value.empty() ? "" : "=") + description + action);
    }
    switch (c.Operands) {
      case TOperands::Files:
        s += " \\\n            '*:file:_files'";
        break;
      case TOperands::DesignCommands:
        s += " \\\n            '*:designer command:(" +
             Join(std::vector<std::string>(designCommands.begin(), designCommands.end()), " ") +
             ")'";
        break;
      case TOperands::None:
        break;
    }
    s += "\n          ;;\n";
  }
  // When zsh autoloads the script from fpath, its text is the body of the completion function, so
  // the first call has to run _tintsep itself. When it is sourced instead, it only registers the
  // function with compdef.
  s += "      esac\n      ;;\n  esac\n}\n"
       "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
       "  _tintsep \"$@\"\n"
       "else\n"
       "  compdef _tintsep tintsep\n"
       "fi\n";
  return s;
}

// Fish needs no function: each line is one complete rule with a condition. The opening -f turns
// file offers off for the whole tool, so every place that takes files has to turn them on again
// with -F.
std::string Fish(std::span<const TCompletedCommand> commands,
                 std::span<const std::string> designCommands) {
  std::vector<std::string> names;
  for (const TCompletedCommand& c : commands) names.emplace_back(c.Name);
  std::string s =
      "# fish completion for tintsep, written by `tintsep completion fish` from its option tables\n"
      "complete -c tintsep -f\n"
      "complete -c tintsep -n __fish_use_subcommand -l help -d 'show the help'\n"
      "complete -c tintsep -n __fish_use_subcommand -l version -d 'show the version'\n";
  for (const TCompletedCommand& c : commands) {
    s += "complete -c tintsep -n __fish_use_subcommand -a " + std::string(c.Name) + " -d " +
         Quote(Describe(c.Summary)) + "\n";
  }
  for (const TCompletedCommand& c : commands) {
    // The condition limits a rule to command lines that already hold this subcommand. It is quoted
    // because it must reach -n as one argument.
    const std::string head =
        "complete -c tintsep -n " + Quote("__fish_seen_subcommand_from " + std::string(c.Name));
    for (const TOptionInfo& o : c.Options) {
      s += head;
      if (o.Short != 0) s += std::string(" -s ") + o.Short;
      s += " -l " + std::string(o.Long);
      // Without -x or -r fish treats the option as a flag. -x means a value is required and files
      // are not offered; -r with -F requires a value and does offer files.
      if (!o.Value.empty()) {
        switch (KindOf(o)) {
          case TValueKind::Words:
            s += " -x -a " + Quote(o.Choices);
            break;
          case TValueKind::Folders:
            s += " -x -a '(__fish_complete_directories (commandline -ct))'";
            break;
          case TValueKind::Files:
            s += " -r -F";
            break;
          case TValueKind::Packages:
            // The first word already on the command line is the tool as the user typed it, so the
            // names come from that same program.
            s += " -x -a '(set -l tool (commandline -opc)[1]; $tool completion packages "
                 "2>/dev/null)'";
            break;
          case TValueKind::None:
            s += " -x";
            break;
        }
      }
      s += " -d " + Quote(Describe(o.Help)) + "\n";
    }
    switch (c.Operands) {
      case TOperands::Files:
        s += head + " -F\n";
        break;
      case TOperands::DesignCommands:
        s += head + " -a " +
             Quote(Join(std::vector<std::string>(designCommands.begin(), designCommands.end()),
                        " ")) +
             "\n";
        break;
      case TOperands::None:
        break;
    }
  }
  return s;
}

// True when the module file exports the package unit table: its name stands in the dynamic
// symbols. Read, not loaded: loading would start the package's units.
bool ExportsPackageUnits(const std::filesystem::path& path) {
  // The whole file is read into memory and searched as plain bytes. A file that cannot be opened
  // gives an empty string and so counts as no package.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The closing zero byte is part of the search, so a longer symbol that merely begins with this
  // name does not match.
  return bytes.find(std::string(Vcl::kPackageUnitsSymbol) + '\0') != std::string::npos;
}

}  // namespace

// Shell names are matched exactly, in lower case. Anything else, an empty name included, throws
// EUsageError with the accepted names and whatever DidYouMean adds.
std::string CompletionScript(std::string_view shell, std::span<const TCompletedCommand> commands,
                             std::span<const std::string> designCommands) {
  if (shell == "bash") return Bash(commands, designCommands);
  if (shell == "zsh") return Zsh(commands, designCommands);
  if (shell == "fish") return Fish(commands, designCommands);
  throw EUsageError("completion: no completion for the shell '" + std::string(shell) +
                    "' (bash, zsh or fish)" +
                    DidYouMean(shell, std::vector<std::string>{"bash", "zsh", "fish"}));
}

// Returns the names sorted and without duplicates. Folders that cannot be determined or opened are
// passed over, so the list may be empty.
std::vector<std::string> InstalledPackages() {
  // Where LoadPackage looks for a name: beside the tool, then beside the runtime.
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(tool.parent_path());
  Dl_info info{};
  // dladdr reports the module that contains LoadPackage, which locates the runtime wherever it was
  // loaded from. Its path may be relative, hence the call to absolute.
  if (dladdr(reinterpret_cast<const void*>(&Vcl::LoadPackage), &info) != 0 &&
      info.dli_fname != nullptr) {
    folders.push_back(std::filesystem::absolute(info.dli_fname, ec).parent_path());
  }
  // The set drops repeats, which arise when both folders are the same or hold a package of the
  // same name.
  std::set<std::string> names;
  for (const std::filesystem::path& folder : folders) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string file = entry.path().filename().string();
      if (!file.starts_with("lib") || !file.ends_with(".so") || !entry.is_regular_file(ec))
        continue;
      // Six is the length of "lib" plus ".so": libfoo.so has 9 characters, leaving 3 for foo. The
      // two affixes cannot overlap, so a file that passed the test above has at least 6 characters
      // and the subtraction cannot wrap.
      const std::string name = file.substr(3, file.size() - 6);
      // The names are listed one a line: one with a line break in it would be offered as others.
      if (name.find('\n') != std::string::npos) continue;
      // The name is compared first, so the runtime's own module is left out without reading its
      // file.
      if (name != Vcl::kRuntimePackageName && ExportsPackageUnits(entry.path())) names.insert(name);
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace Tintsep
