#include "DesignCommand.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "Controls.h"
#include "Filer.h"
#include "FormFormats.h"
#include "Formats.h"
#include "Forms.h"
#include "Graphics.h"
#include "Packages.h"
#include "Registry.h"
#include "Streams.h"
#include "SysUtils.h"
#include "TypInfo.h"

namespace Tintsep {

namespace {

constexpr const char* kDesignUsage =
    "usage: tintsep design [--package NAME]... [--script FILE] [COMMAND]...";

constexpr const char* kDesignHelp =
    R"(Usage: tintsep design [--package NAME]... [--script FILE] [COMMAND]...

A small form designer. Each COMMAND argument is one command; --script FILE reads more, one per
line (blank lines and lines starting with # are skipped). They run in order: the arguments first.

  package NAME              load a package (as --package does) and call its Register
  new CLASS [NAME]          start a form of class CLASS (e.g. TForm1), named NAME (Form1)
  load FILE                 open a form file, text or binary
  add CLASS NAME            put a component of a registered class on the form
  set NAME.PROPERTY VALUE   set a published property; VALUE as a text form writes it:
                            8, True, alClient, 'It''s', [fsBold], Image1Click (a handler)
  picture NAME FILE         load a picture file (PNG, JPEG, TIFF, BMP) into NAME's Picture
  list                      show every component and published property; * marks the values
                            the form stores (those that differ from their defaults)
  save FILE [text|binary]   save the form (text unless binary is given)
)";

constexpr const char* kConvertUsage = "usage: tintsep convert [--text|--binary] INPUT OUTPUT";

class EDesignError : public Vcl::Exception {
  using Vcl::Exception::Exception;
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  Vcl::TFileStream file(path, Vcl::fmOpenRead);
  return Vcl::ReadFormBytes(file, path);
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A failed save keeps the old file: write beside it, then rename.
  const std::string temp = path + ".tmp";
  try {
    Vcl::TFileStream file(temp, Vcl::fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  } catch (...) {
    std::remove(temp.c_str());
    throw;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    throw Vcl::EFCreateError("Cannot create file \"" + path + "\"");
  }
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

std::string Trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

class TDesigner {
 public:
  explicit TDesigner(std::ostream& out) : out_(out) {}
  ~TDesigner() {
    // The form's components are of the packages' classes: they go first.
    form_.reset();
    for (auto it = packages_.rbegin(); it != packages_.rend(); ++it) {
      try {
        Vcl::UnloadPackage(*it);
      } catch (const std::exception&) {
      }
    }
  }

  void LoadPackage(const std::string& name) {
    const Vcl::HMODULE module = Vcl::LoadPackage(name);
    packages_.push_back(module);
    auto reg =
        reinterpret_cast<void (*)()>(Vcl::GetProcAddress(module, (name + "_Register").c_str()));
    if (reg == nullptr)
      throw Vcl::EPackageError("Package " + name + " has no Register: " + Vcl::GetLastErrorText());
    Vcl::TRegisteringModule registering(module);
    reg();
  }

  void Run(const std::string& line) {
    std::string_view rest = line;
    const std::string command = NextWord(rest);
    if (command == "package") {
      LoadPackage(Only(rest, "package NAME"));
    } else if (command == "new") {
      const std::vector<std::string> words = Words(rest, 1, 2, "new CLASS [NAME]");
      New(words[0], words.size() > 1 ? words[1] : "Form1");
    } else if (command == "load") {
      Load(Only(rest, "load FILE"));
    } else if (command == "add") {
      const std::vector<std::string> words = Words(rest, 2, 2, "add CLASS NAME");
      Add(words[0], words[1]);
    } else if (command == "set") {
      const std::string target = NextWord(rest);
      const std::string value = Trim(rest);
      if (target.empty() || value.empty()) throw EDesignError("usage: set NAME.PROPERTY VALUE");
      Set(target, value);
    } else if (command == "picture") {
      const std::vector<std::string> words = Words(rest, 2, 2, "picture NAME FILE");
      Picture(words[0], words[1]);
    } else if (command == "list") {
      Words(rest, 0, 0, "list");
      List();
    } else if (command == "save") {
      const std::vector<std::string> words = Words(rest, 1, 2, "save FILE [text|binary]");
      if (words.size() > 1 && words[1] != "text" && words[1] != "binary")
        throw EDesignError("save: the format is text or binary, not '" + words[1] + "'");
      Save(words[0], words.size() > 1 && words[1] == "binary");
    } else {
      throw EDesignError("unknown command '" + command +
                         "' (package, new, load, add, set, picture, list, save)");
    }
  }

 private:
  static std::vector<std::string> Words(std::string_view rest, std::size_t min, std::size_t max,
                                        const char* usage) {
    std::vector<std::string> words;
    for (std::string w = NextWord(rest); !w.empty(); w = NextWord(rest)) words.push_back(w);
    if (words.size() < min || words.size() > max)
      throw EDesignError(std::string("usage: ") + usage);
    return words;
  }
  static std::string Only(std::string_view rest, const char* usage) {
    return Words(rest, 1, 1, usage)[0];
  }

  Vcl::TComponent& Form() {
    if (form_ == nullptr) throw EDesignError("no form: start one with 'new' or 'load'");
    return *form_;
  }

  Vcl::TComponent& Component(const std::string& name) {
    Vcl::TComponent& form = Form();
    if (Vcl::SameText(name, form.GetName())) return form;
    Vcl::TComponent* c = form.FindComponent(name);
    if (c == nullptr) throw EDesignError("the form has no component named " + name);
    return *c;
  }

  void New(const std::string& cls, const std::string& name) {
    if (!Vcl::IsValidIdent(cls)) throw EDesignError("'" + cls + "' is not a class name");
    const Vcl::TClassInfo* known = Vcl::GetClass(cls);
    if (known == nullptr || known->Create == nullptr ||
        !known->InheritsFrom(Vcl::TForm::ClassInfo()))
      known = &Vcl::TForm::ClassInfo();
    std::unique_ptr<Vcl::TComponent> form(known->Create(nullptr));
    form->SetName(name);
    form_ = std::move(form);
    formClass_ = cls;
  }

  void Load(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    const Vcl::TFormTree tree = Vcl::ParseForm(bytes, path);
    std::vector<std::string> notes;
    std::unique_ptr<Vcl::TComponent> form = Vcl::ReadAnyForm(tree, &notes);
    for (const std::string& note : notes) out_ << "note: " << note << "\n";
    form_ = std::move(form);
    formClass_ = tree.Root.ClassName;
  }

  void Add(const std::string& clsName, const std::string& name) {
    Vcl::TComponent& form = Form();
    const Vcl::TClassInfo* cls = Vcl::GetClass(clsName);
    if (cls == nullptr)
      throw EDesignError("class " + clsName +
                         " is neither on the palette nor registered (load its package first)");
    if (cls->Create == nullptr || cls->InheritsFrom(Vcl::TForm::ClassInfo()))
      throw EDesignError(clsName + " is not a component that can go on a form");
    if (!Vcl::IsValidIdent(name))
      throw EDesignError("'" + name + "' is not a valid component name");
    if (form.FindComponent(name) != nullptr || Vcl::SameText(name, form.GetName()))
      throw EDesignError("a component named " + name + " already exists");
    std::unique_ptr<Vcl::TComponent> c(cls->Create(nullptr));
    c->SetName(name);
    form.InsertComponent(c.get());
    Vcl::TComponent* added = c.release();  // the form owns it now
    auto* control = dynamic_cast<Vcl::TControl*>(added);
    if (auto* parent = dynamic_cast<Vcl::TWinControl*>(&form);
        control != nullptr && parent != nullptr)
      control->SetParent(parent);
  }

  void Set(const std::string& target, const std::string& valueText) {
    const std::size_t dot = target.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
      throw EDesignError("set: name the property as COMPONENT.PROPERTY, not '" + target + "'");
    Vcl::TComponent& c = Component(target.substr(0, dot));
    // The value is read as it would stand on a line of a text form.
    Vcl::TFormValue value;
    try {
      value = Vcl::ParseTextForm("object A: TA\n  V = " + valueText + "\nend\n", "")
                  .Root.Properties.at(0)
                  .Value;
    } catch (const Vcl::EReadError& e) {
      std::string why = e.Message();
      if (const std::size_t at = why.find(": "); at != std::string::npos) why = why.substr(at + 2);
      throw EDesignError("set " + target + ": cannot read the value '" + valueText + "': " + why);
    }
    Vcl::TReadOptions options;
    options.FindMethod = [](const Vcl::TPropInfo& event, Vcl::TComponent& form,
                            std::string_view name) {
      if (!Vcl::IsValidIdent(name))
        throw Vcl::EPropertyError("'" + std::string(name) + "' is not a method name");
      return event.MakeMethod(&form, name);
    };
    Vcl::SetFormProperty(Form(), c, target.substr(dot + 1), value, options);
  }

  void Picture(const std::string& name, const std::string& path) {
    Vcl::TComponent& c = Component(name);
    const Vcl::TPropInfo* prop = Vcl::GetPropInfo(c.ClassType(), "Picture");
    if (prop == nullptr || prop->TypeName != "TPicture")
      throw EDesignError(name + " (" + std::string(c.ClassName()) + ") has no Picture");
    Vcl::TPicture* picture = Vcl::AnyToObject<Vcl::TPicture>(Vcl::GetObjectProp(&c, *prop));
    TScopedNotes notes(
        [&](const std::string& note) { out_ << "note: " << path << ": " << note << "\n"; });
    picture->LoadFromFile(path);
  }

  void List() {
    Vcl::TComponent& form = Form();
    Show(form, formClass_);
    for (int i = 0; i < form.GetComponentCount(); ++i) {
      const Vcl::TComponent& c = *form.GetComponent(i);
      Show(c, std::string(c.ClassName()));
    }
  }

  // One component as an object inspector shows it; * marks what a saved form holds.
  void Show(const Vcl::TComponent& c, const std::string& cls) {
    out_ << (c.GetName().empty() ? "(unnamed)" : c.GetName()) << ": " << cls << "\n";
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
      out_ << (stored.contains(name) ? "  * " : "    ") << name << " = " << value << "\n";
    }
  }

  void Save(const std::string& path, bool binary) {
    Vcl::TFormObject tree = Vcl::ComponentToTree(Form());
    tree.ClassName = formClass_;
    if (binary) {
      WriteFile(path, Vcl::WriteBinaryForm(tree));
    } else {
      const std::string text = Vcl::WriteTextForm(tree);
      WriteFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    out_ << "saved " << path << "\n";
  }

  std::ostream& out_;
  std::vector<Vcl::HMODULE> packages_;
  std::unique_ptr<Vcl::TComponent> form_;
  std::string formClass_;
};

}  // namespace

int RunDesignCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> packages;
  std::string script;
  std::vector<std::string> commands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string name = a, value;
    const bool attached = a.starts_with("--") && a.find('=') != std::string::npos;
    if (attached) {
      name = a.substr(0, a.find('='));
      value = a.substr(a.find('=') + 1);
    }
    if (name == "--package" || name == "--script") {
      if (!attached) {
        if (i + 1 >= args.size()) {
          err << "tintsep: design: " << name << " wants a value\n" << kDesignUsage << "\n";
          return 2;
        }
        value = args[++i];
      }
      (name == "--package" ? packages.push_back(value) : void(script = value));
    } else if (a == "-h" || a == "--help") {
      out << kDesignHelp;
      return 0;
    } else if (a.starts_with("--")) {
      err << "tintsep: design: unknown option '" << a << "'\n" << kDesignUsage << "\n";
      return 2;
    } else {
      commands.push_back(a);
    }
  }
  RegisterPictureFormats();
  TDesigner designer(out);
  try {
    for (const std::string& p : packages) designer.LoadPackage(p);
  } catch (const std::exception& e) {
    err << "tintsep: design: " << e.what() << "\n";
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> lines;  // where, command
  for (std::size_t i = 0; i < commands.size(); ++i)
    lines.emplace_back("argument " + std::to_string(i + 1), commands[i]);
  if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      err << "tintsep: design: " << script << ": cannot be read\n";
      return 1;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const std::string command = Trim(line);
      if (command.empty() || command[0] == '#') continue;
      lines.emplace_back(script + ":" + std::to_string(n), command);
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
      err << "tintsep: design: " << where << ": " << e.what() << "\n";
      return 1;
    }
  }
  return 0;
}

int RunConvertCommand(std::span<const std::string> args) {
  std::optional<bool> toBinary;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a == "--text") {
      toBinary = false;
    } else if (a == "--binary") {
      toBinary = true;
    } else if (a == "-h" || a == "--help") {
      std::cout << kConvertUsage << "\n"
                << "Converts a form file between the text and the binary format (by default into "
                   "the other one).\n";
      return 0;
    } else if (a.starts_with("-") && a.size() > 1) {
      std::cerr << "tintsep: convert: unknown option '" << a << "'\n" << kConvertUsage << "\n";
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) {
    std::cerr << "tintsep: convert: give one input and one output\n" << kConvertUsage << "\n";
    return 2;
  }
  try {
    const std::vector<std::uint8_t> bytes = ReadFile(files[0]);
    const Vcl::TFormTree tree = Vcl::ParseForm(bytes, files[0]);
    const bool binary = toBinary.value_or(!Vcl::IsBinaryForm(bytes));
    if (binary) {
      WriteFile(files[1], Vcl::WriteBinaryForm(tree.Root));
    } else {
      const std::string text = Vcl::WriteTextForm(tree.Root);
      WriteFile(files[1],
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
  } catch (const std::exception& e) {
    std::cerr << "tintsep: convert: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace Tintsep
