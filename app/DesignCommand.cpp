#include "DesignCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "FormDesign.h"
#include "Formats.h"
#include "Input.h"
#include "Options.h"
#include "Output.h"
#include "Terminal.h"
#include "vcl/Controls.h"
#include "vcl/Filer.h"
#include "vcl/FormFormats.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Packages.h"
#include "vcl/Registry.h"
#include "vcl/Streams.h"
#include "vcl/SysUtils.h"
#include "vcl/TypInfo.h"

namespace Tintsep {

namespace {

constexpr const char* kDesignUsage =
    "usage: tintsep design [--package NAME]... [--script FILE] [COMMAND]...";

constexpr const char* kDesignIntro =
    R"(Usage: tintsep design [--package NAME]... [--script FILE] [COMMAND]...

A small form designer. Each COMMAND argument is one command; --script FILE reads more, one per
line (blank lines and lines starting with # are skipped). They run in order: the arguments first.

)";

constexpr const char* kConvertUsage = "usage: tintsep convert [--text|--binary] INPUT OUTPUT";

// Limits of a script: it is read whole, and one command is one line.
constexpr std::uint64_t kMaxScriptBytes = 16u << 20;
constexpr std::size_t kMaxScriptLine = 1u << 20;

// Returns the bytes of a regular file of at most limit bytes; what names the kind of file in the
// message for one that holds more.
std::vector<std::uint8_t> ReadScriptOrForm(const std::string& path, std::uint64_t limit,
                                           const char* what) {
  return ReadRegularFile(path, limit, [&](TFileRefusal why, int error) {
    const std::string reason =
        why == TFileRefusal::Folder       ? "is a folder"
        : why == TFileRefusal::NotRegular ? "not a regular file"
        : why == TFileRefusal::Missing    ? "no such file"
        : why == TFileRefusal::TooBig
            ? std::string("more than a ") + what + " may hold (" + std::to_string(limit) + " bytes)"
            : "unreadable: " + ErrnoText(error);
    throw EDesignError(path + ": " + reason);
  });
}

// Reads a form file; a picture is refused by what it is, before a parser finds it no form.
std::vector<std::uint8_t> ReadFormFile(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadScriptOrForm(path, Vcl::kMaxFormBytes, "form");
  const std::span<const std::uint8_t> head(bytes.data(), std::min<std::size_t>(bytes.size(), 64));
  if (const std::string format = PictureFormatOf(head); !format.empty() && !LooksLikeForm(head))
    throw EDesignError(path + " is a " + format + " picture, not a form");
  return bytes;
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The commands here run on one thread, so the mask can be read at each save.
  TOutputSet::InitFileMode();
  SaveFile(path, bytes);
}

// Splits off the first word of text (up to a blank); text keeps the rest.
std::string NextWord(std::string_view& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  const std::size_t end = text.find_first_of(" \t", start);
  std::string word(text.substr(start, end - start));
  text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  return word;
}

// Writes one line with its control characters escaped: names and values come from forms and
// scripts, and a terminal would act on an escape sequence among them.
void Line(std::ostream& out, const std::string& text) { out << EscapeControls(text) << "\n"; }

std::string Trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

// Returns the words of a command's arguments, min to max of them, else its usage.
std::vector<std::string> Words(std::string_view rest, std::size_t min, std::size_t max,
                               const std::string& usage) {
  std::vector<std::string> words;
  for (std::string w = NextWord(rest); !w.empty(); w = NextWord(rest)) words.push_back(w);
  if (words.size() < min || words.size() > max) throw EDesignError("usage: " + usage);
  return words;
}
std::string Only(std::string_view rest, const std::string& usage) {
  return Words(rest, 1, 1, usage)[0];
}

// The application that runs a form binds its plates; the designer has none to bind. Data set on
// an unbound plate would be checked and dropped, as reading a form drops it, and nothing would
// be stored: that is refused rather than done silently.
void RefuseUnboundPlate(const Vcl::TComponent& c, const std::string& target) {
  const std::size_t dot = target.find('.');
  const std::string_view property = std::string_view(target).substr(dot + 1);
  const std::size_t data = property.find('.');
  if (data == std::string_view::npos || !Vcl::SameText(property.substr(data + 1), "Data")) return;
  const Vcl::TPropInfo* p = Vcl::GetPropInfo(c.ClassType(), property.substr(0, data));
  if (p == nullptr || p->Kind != Vcl::TTypeKind::tkClass || p->TypeName != "TBitmap" ||
      Vcl::AnyToObject<Vcl::TBitmap>(Vcl::GetObjectProp(&c, *p)) != nullptr)
    return;
  throw EDesignError(target.substr(0, dot) + "." + std::string(p->Name) +
                     ": a plate is bound by the application, not stored data: the designer "
                     "binds none, and the data of an unbound plate would be dropped");
}

// The scriptable front end over TFormDesign: it reads and writes the files, as the tool reads
// and saves every file, and prints.
class TDesigner {
 public:
  explicit TDesigner(std::ostream& out) : out_(out) {}

  void LoadPackage(const std::string& name) { design_.LoadPackage(name); }

  // Runs one command line by the command table.
  void Run(const std::string& line);

  void New(const std::string& cls, const std::string& name) { design_.New(cls, name); }

  void Load(const std::string& path) {
    std::vector<std::string> notes;
    design_.Load(ReadFormFile(path), path, &notes);
    for (const std::string& note : notes) Line(out_, "note: " + note);
  }

  void Add(const std::string& cls, const std::string& name) { design_.Add(cls, name); }

  void Set(const std::string& target, const std::string& valueText) {
    const std::size_t dot = target.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
      throw EDesignError("set: name the property as COMPONENT.PROPERTY, not '" + target + "'");
    const std::string name = target.substr(0, dot);
    RefuseUnboundPlate(design_.Component(name), target);
    design_.Set(name, target.substr(dot + 1), valueText);
  }

  void Picture(const std::string& name, const std::string& path) {
    design_.Picture(name);  // a component without one is named before the file is looked at
    TScopedNotes notes([&](const std::string& note) { Line(out_, "note: " + path + ": " + note); });
    try {
      const std::unique_ptr<Vcl::TStream> stream = OpenInput(path);
      design_.LoadPicture(name, *stream);
    } catch (const Vcl::Exception& e) {
      throw EDesignError(path + ": " + e.Message());
    }
  }

  void List() {
    const Vcl::TComponent& form = design_.Form();
    Show(form, design_.FormClass());
    for (int i = 0; i < form.GetComponentCount(); ++i) {
      const Vcl::TComponent& c = *form.GetComponent(i);
      Show(c, std::string(c.ClassName()));
    }
  }

  // Binary with the heading the host's binary form files carry, as the Windows designer saves.
  void Save(const std::string& path, bool binary) {
    WriteFile(path, design_.Bytes(binary));
    design_.SetModified(false);
    Line(out_, "saved " + path);
  }

 private:
  // One component as an object inspector shows it; * marks what a saved form holds.
  void Show(const Vcl::TComponent& c, const std::string& cls) {
    Line(out_, (c.GetName().empty() ? "(unnamed)" : c.GetName()) + ": " + cls);
    std::set<std::string> stored;
    for (const Vcl::TFormProperty& p : Vcl::ComponentToTree(c).Properties) {
      stored.insert(p.Name);
      if (const std::size_t dot = p.Name.rfind(".Data"); dot != std::string::npos)
        stored.insert(p.Name.substr(0, dot));
    }
    ShowProperties(c, c.ClassType(), "", stored);
  }

  void ShowProperties(const Vcl::TObject& obj, const Vcl::TClassInfo& cls,
                      const std::string& prefix, const std::set<std::string>& stored) {
    for (const Vcl::TPropInfo* p : Vcl::GetPropList(cls)) {
      const std::string name = prefix + std::string(p->Name);
      if (name == "Name") continue;
      std::string value;
      switch (p->Kind) {
        case Vcl::TTypeKind::tkInteger:
        case Vcl::TTypeKind::tkEnumeration:
        case Vcl::TTypeKind::tkSet:
          value = Vcl::FormValueText(Vcl::OrdPropValue(*p, Vcl::GetOrdProp(&obj, *p)));
          break;
        case Vcl::TTypeKind::tkLString:
          value = Vcl::FormValueText(Vcl::TFormValue::String(Vcl::GetStrProp(&obj, *p)));
          break;
        case Vcl::TTypeKind::tkMethod: {
          Vcl::TMethodRef ref;
          if (Vcl::GetMethodProp(&obj, *p).has_value())
            value =
                p->GetMethodRef != nullptr && p->GetMethodRef(&obj, ref) ? ref.Name : "(a handler)";
          break;
        }
        case Vcl::TTypeKind::tkClass:
          if (p->TypeName == "TPicture" || p->TypeName == "TBitmap") {
            const Vcl::TBitmap* b =
                p->TypeName == "TPicture"
                    ? Vcl::AnyToObject<Vcl::TPicture>(Vcl::GetObjectProp(&obj, *p))->GetBitmap()
                    : Vcl::AnyToObject<Vcl::TBitmap>(Vcl::GetObjectProp(&obj, *p));
            value = b == nullptr ? "nil"
                    : b->Empty() ? "(empty)"
                                 : "(TBitmap " + std::to_string(b->GetWidth()) + "x" +
                                       std::to_string(b->GetHeight()) + ", " +
                                       std::to_string(b->GetBitsPerPixel()) + "-bit)";
          } else if (p->GetObjRef != nullptr &&
                     p->RefClass().InheritsFrom(Vcl::TComponent::ClassInfo())) {
            const auto* ref = static_cast<const Vcl::TComponent*>(p->GetObjRef(&obj));
            value = ref == nullptr ? "nil" : ref->GetName();
          } else if (p->GetObjRef != nullptr && p->GetObjRef(&obj) != nullptr) {
            const Vcl::TObject* sub = p->GetObjRef(&obj);
            ShowProperties(*sub, sub->ClassType(), name + ".", stored);
            continue;
          }
          break;
      }
      Line(out_, (stored.contains(name) ? "  * " : "    ") + name + " = " + value);
    }
  }

  std::ostream& out_;
  TFormDesign design_;
};

// One command of the designer: its name, its arguments as its usage shows them, what it does (a
// newline starts each further line of help), and how it runs on the rest of its line.
struct TDesignCommand {
  std::string_view Name;
  std::string_view Synopsis;
  std::string_view Summary;
  void (*Run)(TDesigner& designer, std::string_view rest, const std::string& usage);
};

const TDesignCommand kDesignCommands[] = {
    {"package", "NAME", "load a package (as --package does) and call its Register",
     [](TDesigner& d, std::string_view rest, const std::string& usage) {
       d.LoadPackage(Only(rest, usage));
     }},
    {"new", "CLASS [NAME]", "start a form of class CLASS (e.g. TForm1), named NAME (Form1)",
     [](TDesigner& d, std::string_view rest, const std::string& usage) {
       const std::vector<std::string> words = Words(rest, 1, 2, usage);
       d.New(words[0], words.size() > 1 ? words[1] : "Form1");
     }},
    {"load", "FILE", "open a form file, text or binary",
     [](TDesigner& d, std::string_view rest, const std::string& usage) {
       d.Load(Only(rest, usage));
     }},
    {"add", "CLASS NAME", "put a component of a registered class on the form",
     [](TDesigner& d, std::string_view rest, const std::string& usage) {
       const std::vector<std::string> words = Words(rest, 2, 2, usage);
       d.Add(words[0], words[1]);
     }},
    {"set", "NAME.PROPERTY VALUE",
     "set a published property; VALUE as a text form writes it:\n"
     "8, True, alClient, 'It''s', [fsBold], Image1Click (a handler)",
     [](TDesigner& d, std::string_view rest, const std::string& usage) {
       // The value is the rest of the line, blanks and all.
       const std::string target = NextWord(rest);
       const std::string value = Trim(rest);
       if (target.empty() || value.empty()) throw EDesignError("usage: " + usage);
       d.Set(target, value);
     }},
    {"picture", "NAME FILE",
     "load a picture file (PNG, JPEG, TIFF, BMP, GIF, WebP) into NAME's Picture",
     [](TDesigner& d, std::string_view rest, const std::string& usage) {
       const std::vector<std::string> words = Words(rest, 2, 2, usage);
       d.Picture(words[0], words[1]);
     }},
    {"list", "",
     "show every component and published property; * marks the values\n"
     "the form stores (those that differ from their defaults)",
     [](TDesigner& d, std::string_view rest, const std::string& usage) {
       Words(rest, 0, 0, usage);
       d.List();
     }},
    {"save", "FILE [text|binary]", "save the form (text unless binary is given)",
     [](TDesigner& d, std::string_view rest, const std::string& usage) {
       const std::vector<std::string> words = Words(rest, 1, 2, usage);
       if (words.size() > 1 && words[1] != "text" && words[1] != "binary")
         throw EDesignError("save: the format is text or binary, not '" + words[1] + "'");
       d.Save(words[0], words.size() > 1 && words[1] == "binary");
     }},
};

// Returns "new CLASS [NAME]": the command as its usage shows it.
std::string CommandUsage(const TDesignCommand& command) {
  return std::string(command.Name) + (command.Synopsis.empty() ? "" : " ") +
         std::string(command.Synopsis);
}

void TDesigner::Run(const std::string& line) {
  std::string_view rest = line;
  const std::string name = NextWord(rest);
  for (const TDesignCommand& command : kDesignCommands)
    if (name == command.Name) return command.Run(*this, rest, CommandUsage(command));
  const std::vector<std::string> names = DesignCommandNames();
  std::string list;
  for (const std::string& command : names) list += (list.empty() ? "" : ", ") + command;
  throw EDesignError("unknown command '" + name + "' (" + list + ")" + DidYouMean(name, names));
}

// Returns the help of `tintsep design`: the commands in a column beside what they do.
std::string DesignHelp() {
  constexpr std::size_t kColumn = 28;
  std::string help = kDesignIntro;
  for (const TDesignCommand& command : kDesignCommands) {
    std::string left = "  " + CommandUsage(command);
    left.resize(std::max(kColumn, left.size() + 1), ' ');
    std::string summary(command.Summary);
    for (std::size_t nl = 0; (nl = summary.find('\n', nl)) != std::string::npos; nl += kColumn + 1)
      summary.insert(nl + 1, std::string(kColumn, ' '));
    help += left + summary + "\n";
  }
  return help + "\nOptions:\n" + DesignOptionsHelp();
}

}  // namespace

std::vector<std::string> DesignCommandNames() {
  std::vector<std::string> names;
  for (const TDesignCommand& command : kDesignCommands) names.emplace_back(command.Name);
  return names;
}

int RunDesignCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  TDesignOptions options;
  try {
    options = ParseDesignOptions(args);
  } catch (const EUsageError& e) {
    Line(err, std::string("tintsep: design: ") + e.what());
    err << kDesignUsage << "\n";
    return 2;
  }
  if (options.Help) {
    out << DesignHelp();
    return 0;
  }
  const std::vector<std::string>& commands = options.Commands;
  const std::string& script = options.Script;
  RegisterPictureFormats();
  TDesigner designer(out);
  try {
    for (const std::string& p : options.Packages) designer.LoadPackage(p);
  } catch (const std::exception& e) {
    Line(err, std::string("tintsep: design: ") + e.what());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> lines;  // where, command
  for (std::size_t i = 0; i < commands.size(); ++i)
    lines.emplace_back("argument " + std::to_string(i + 1), commands[i]);
  if (!script.empty()) {
    try {
      const std::vector<std::uint8_t> bytes = ReadScriptOrForm(script, kMaxScriptBytes, "script");
      std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      for (int n = 1; !text.empty(); ++n) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string where = script + ":" + std::to_string(n);
        if (end > kMaxScriptLine)
          throw EDesignError(where + ": the line is longer than a command may be (" +
                             std::to_string(kMaxScriptLine) + " bytes)");
        const std::string command = Trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (command.empty() || command[0] == '#') continue;
        lines.emplace_back(where, command);
      }
    } catch (const std::exception& e) {
      Line(err, std::string("tintsep: design: ") + e.what());
      return 1;
    }
  }
  if (lines.empty()) {
    err << "tintsep: design: no command given\n" << kDesignUsage << "\n";
    return 2;
  }
  for (const auto& [where, command] : lines) {
    try {
      designer.Run(command);
    } catch (const std::exception& e) {
      Line(err, "tintsep: design: " + where + ": " + e.what());
      return 1;
    }
  }
  return 0;
}

int RunConvertCommand(std::span<const std::string> args) {
  TConvertOptions options;
  try {
    options = ParseConvertOptions(args);
  } catch (const EUsageError& e) {
    Line(std::cerr, std::string("tintsep: convert: ") + e.what());
    std::cerr << kConvertUsage << "\n";
    return 2;
  }
  if (options.Help) {
    std::cout << ConvertHelpText();
    return 0;
  }
  RegisterPictureFormats();  // to tell a picture given in place of a form
  try {
    const std::vector<std::uint8_t> bytes = ReadFormFile(options.Input);
    const Vcl::TFormTree tree = Vcl::ParseForm(bytes, options.Input);
    const bool binary = options.ToBinary.value_or(!Vcl::IsBinaryForm(bytes));
    if (binary) {
      WriteFile(options.Output, Vcl::WriteBinaryFormFile(tree.Root));
    } else {
      const std::string text = Vcl::WriteTextForm(tree.Root);
      WriteFile(options.Output,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
  } catch (const std::exception& e) {
    Line(std::cerr, std::string("tintsep: convert: ") + e.what());
    return 1;
  }
  return 0;
}

}  // namespace Tintsep
