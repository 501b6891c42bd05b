/*
 * Keeps the one form being designed, together with the packages that supply its component classes.
 * New and Load build a replacement form aside and swap it in only when it is complete, so a
 * failure leaves the current form as it was. Edits find their target through Form and Component,
 * which throw EDesignError when there is no form or no such name, and set modified_ only after the
 * change has succeeded. The class name to be written is held apart from the live object in
 * formClass_, and Bytes puts it into the output.
 */
#include "FormDesign.h"

#include <filesystem>

#include "vcl/Controls.h"
#include "vcl/Filer.h"
#include "vcl/FormFormats.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Packages.h"
#include "vcl/Registry.h"
#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

namespace {

// The package a module file stands for: its file name without folder and extension.
std::string PackageName(const std::string& nameOrPath) {
  const std::filesystem::path path(nameOrPath);
  // Only the last extension is dropped: "lib/Tools.bpl" gives "Tools" and "My.Pack.bpl" gives
  // "My.Pack".
  return path.has_extension() ? path.stem().string() : path.filename().string();
}

}  // namespace

// The form goes before the packages, because the code of its components may live in them. Packages
// are then unloaded last loaded first, so one that builds on an earlier one goes before it.
TFormDesign::~TFormDesign() {
  form_.reset();
  for (auto it = packages_.rbegin(); it != packages_.rend(); ++it) {
    // An exception leaving a destructor would end the program. Caught here, inside the loop, a
    // failed unload also doesn't keep the remaining packages loaded.
    try {
      Vcl::UnloadPackage(*it);
    } catch (const std::exception&) {
    }
  }
}

void TFormDesign::LoadPackage(const std::string& nameOrPath) {
  const Vcl::HMODULE module = Vcl::LoadPackage(nameOrPath);
  // Recorded before Register is looked up, so the destructor unloads the module even when the
  // steps below throw.
  packages_.push_back(module);
  const std::string name = PackageName(nameOrPath);
  // The entry point carries the package's name: "lib/Tools.bpl" must export "Tools_Register",
  // taking no arguments.
  auto reg =
      reinterpret_cast<void (*)()>(Vcl::GetProcAddress(module, (name + "_Register").c_str()));
  if (reg == nullptr)
    throw Vcl::EPackageError("Package " + name + " has no Register: " + Vcl::GetLastErrorText());
  // Has to be a named object: a temporary would be destroyed before reg() runs.
  Vcl::TRegisteringModule registering(module);
  reg();
}

void TFormDesign::New(const std::string& cls, const std::string& name) {
  if (!Vcl::IsValidIdent(cls)) throw EDesignError("'" + cls + "' is not a class name");
  if (!Vcl::IsValidIdent(name)) throw EDesignError("'" + name + "' is not a valid form name");
  const Vcl::TClassInfo* known = Vcl::GetClass(cls);
  // The class need not be registered. With "TMainForm" unknown, not creatable or not a form class,
  // a plain TForm stands in, while formClass_ still keeps "TMainForm" for saving.
  if (known == nullptr || known->Create == nullptr || !known->InheritsFrom(Vcl::TForm::ClassInfo()))
    known = &Vcl::TForm::ClassInfo();
  std::unique_ptr<Vcl::TComponent> form(known->Create(nullptr));
  form->SetName(name);
  form_ = std::move(form);
  formClass_ = cls;
  modified_ = false;
}

void TFormDesign::Load(const std::string& path, std::vector<std::string>* notes,
                       const TFormCheck& check) {
  Vcl::TFileStream file(path, Vcl::fmOpenRead);
  Load(Vcl::ReadFormBytes(file, path), path, notes, check);
}

void TFormDesign::Load(std::span<const std::uint8_t> bytes, const std::string& where,
                       std::vector<std::string>* notes, const TFormCheck& check) {
  const Vcl::TFormTree tree = Vcl::ParseForm(bytes, where);
  std::unique_ptr<Vcl::TComponent> form = Vcl::ReadAnyForm(tree, notes);
  // The caller's check can refuse the form by throwing; the current one is still in place at this
  // point.
  if (check) check(*form);
  form_ = std::move(form);
  formClass_ = tree.Root.ClassName;
  modified_ = false;
}

// Drops a leading T or t, then takes the lowest free number: for "TButton" with Button1 and
// Button3 present, the result is Button2. The form's own name counts as taken, and a lone "T" is
// kept as the stem.
std::string TFormDesign::UniqueName(const std::string& cls) const {
  const std::string stem = cls.size() > 1 && (cls[0] == 'T' || cls[0] == 't') ? cls.substr(1) : cls;
  for (int n = 1;; ++n) {
    std::string name = stem + std::to_string(n);
    if (form_ == nullptr ||
        (form_->FindComponent(name) == nullptr && !Vcl::SameText(name, form_->GetName())))
      return name;
  }
}

// Every check on class and name comes before the component is created, so a refused request leaves
// the form unchanged.
Vcl::TComponent& TFormDesign::Add(const std::string& cls, const std::string& name) {
  Vcl::TComponent& form = Form();
  const Vcl::TClassInfo* info = Vcl::GetClass(cls);
  if (info == nullptr)
    throw EDesignError("class " + cls +
                       " is neither on the palette nor registered (load its package first)");
  if (info->Create == nullptr || info->InheritsFrom(Vcl::TForm::ClassInfo()))
    throw EDesignError(cls + " is not a component that can go on a form");
  const std::string chosen = name.empty() ? UniqueName(cls) : name;
  if (!Vcl::IsValidIdent(chosen))
    throw EDesignError("'" + chosen + "' is not a valid component name");
  if (form.FindComponent(chosen) != nullptr || Vcl::SameText(chosen, form.GetName()))
    throw EDesignError("a component named " + chosen + " already exists");
  std::unique_ptr<Vcl::TComponent> c(info->Create(nullptr));
  c->SetName(chosen);
  form.InsertComponent(c.get());
  Vcl::TComponent* added = c.release();  // the form owns it now
  // A component that is not a control is owned by the form but gets no parent.
  auto* control = dynamic_cast<Vcl::TControl*>(added);
  if (auto* parent = dynamic_cast<Vcl::TWinControl*>(&form);
      control != nullptr && parent != nullptr)
    control->SetParent(parent);
  modified_ = true;
  return *added;
}

void TFormDesign::Set(const std::string& component, const std::string& property,
                      const std::string& valueText) {
  Vcl::TComponent& c = Component(component);
  // The value is read as it would stand on a line of a text form.
  Vcl::TFormValue value;
  try {
    value = Vcl::ParseTextForm("object A: TA\n  V = " + valueText + "\nend\n", "")
                .Root.Properties.at(0)
                .Value;
  } catch (const Vcl::EReadError& e) {
    std::string why = e.Message();
    // Keeps what follows the first ": ", so the user reads the reason without the prefix that the
    // parser put before it.
    if (const std::size_t at = why.find(": "); at != std::string::npos) why = why.substr(at + 2);
    throw EDesignError("set " + component + "." + property + ": cannot read the value '" +
                       valueText + "': " + why);
  }
  Vcl::TReadOptions options;
  // An event accepts any valid identifier as its handler; no method of that name has to exist
  // while designing.
  options.FindMethod = [](const Vcl::TPropInfo& event, Vcl::TComponent& form,
                          std::string_view name) {
    if (!Vcl::IsValidIdent(name))
      throw Vcl::EPropertyError("'" + std::string(name) + "' is not a method name");
    return event.MakeMethod(&form, name);
  };
  const bool renamingForm = &c == form_.get() && Vcl::SameText(property, "Name");
  if (Vcl::SameText(property, "Name") && value.IsString()) {
    if (!Vcl::IsValidIdent(value.Str))
      throw EDesignError("'" + value.Str + "' is not a valid component name");
    // Finding the component itself is no clash, so "button1" can become "Button1". The form's name
    // is compared separately, except when the form is the one being renamed.
    Vcl::TComponent* other = form_->FindComponent(value.Str);
    if ((other != nullptr && other != &c) ||
        (&c != form_.get() && Vcl::SameText(value.Str, form_->GetName())))
      throw EDesignError("a component named " + value.Str + " already exists");
  }
  Vcl::SetFormProperty(Form(), c, property, value, options);
  // The class follows the form's name: renaming it to "Main" makes the class "TMain", replacing
  // the one set by New or Load.
  if (renamingForm) formClass_ = "T" + c.GetName();
  modified_ = true;
}

Vcl::TPicture& TFormDesign::Picture(const std::string& component) const {
  Vcl::TComponent& c = Component(component);
  const Vcl::TPropInfo* prop = Vcl::GetPropInfo(c.ClassType(), "Picture");
  if (prop == nullptr || prop->TypeName != "TPicture")
    throw EDesignError(component + " (" + std::string(c.ClassName()) + ") has no Picture");
  return *Vcl::AnyToObject<Vcl::TPicture>(Vcl::GetObjectProp(&c, *prop));
}

void TFormDesign::LoadPicture(const std::string& component, const std::string& path) {
  Picture(component).LoadFromFile(path);
  modified_ = true;
}

void TFormDesign::LoadPicture(const std::string& component, Vcl::TStream& stream) {
  Picture(component).LoadFromStream(stream);
  modified_ = true;
}

std::vector<std::uint8_t> TFormDesign::Bytes(bool binary, bool heading) const {
  Vcl::TFormObject tree = Vcl::ComponentToTree(Form());
  tree.ClassName = formClass_;
  if (!binary) {
    const std::string text = Vcl::WriteTextForm(tree);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  return heading ? Vcl::WriteBinaryFormFile(tree) : Vcl::WriteBinaryForm(tree);
}

Vcl::TComponent& TFormDesign::Form() const {
  if (form_ == nullptr) throw EDesignError("no form: start one with 'new' or 'load'");
  return *form_;
}

Vcl::TComponent& TFormDesign::Component(const std::string& name) const {
  Vcl::TComponent& form = Form();
  // The form answers to its own name, ignoring case, so Set and Picture work on it as on any
  // component.
  if (Vcl::SameText(name, form.GetName())) return form;
  Vcl::TComponent* c = form.FindComponent(name);
  if (c == nullptr) throw EDesignError("the form has no component named " + name);
  return *c;
}

// Ordinals and strings come out as they'd stand in a text form. Texts in parentheses, such as
// "(TBitmap 72x48, 24-bit)", are for display only, and a kind not handled here gives an empty
// string.
std::string TFormDesign::ValueText(const Vcl::TObject& obj, const Vcl::TPropInfo& p) {
  switch (p.Kind) {
    case Vcl::TTypeKind::tkInteger:
    case Vcl::TTypeKind::tkEnumeration:
    case Vcl::TTypeKind::tkSet:
      return Vcl::FormValueText(Vcl::OrdPropValue(p, Vcl::GetOrdProp(&obj, p)));
    case Vcl::TTypeKind::tkLString:
      return Vcl::FormValueText(Vcl::TFormValue::String(Vcl::GetStrProp(&obj, p)));
    case Vcl::TTypeKind::tkMethod: {
      Vcl::TMethodRef ref;
      // No handler gives an empty text; one whose name can't be obtained still shows as assigned.
      if (!Vcl::GetMethodProp(&obj, p).has_value()) return {};
      return p.GetMethodRef != nullptr && p.GetMethodRef(&obj, ref) ? ref.Name : "(a handler)";
    }
    case Vcl::TTypeKind::tkClass:
      if (p.TypeName == "TPicture" || p.TypeName == "TBitmap") {
        const Vcl::TBitmap* b =
            p.TypeName == "TPicture"
                ? Vcl::AnyToObject<Vcl::TPicture>(Vcl::GetObjectProp(&obj, p))->GetBitmap()
                : Vcl::AnyToObject<Vcl::TBitmap>(Vcl::GetObjectProp(&obj, p));
        return b == nullptr ? "nil"
               : b->Empty() ? "(none)"
                            : "(TBitmap " + std::to_string(b->GetWidth()) + "x" +
                                  std::to_string(b->GetHeight()) + ", " +
                                  std::to_string(b->GetBitsPerPixel()) + "-bit)";
      }
      if (p.GetObjRef != nullptr && p.RefClass().InheritsFrom(Vcl::TComponent::ClassInfo())) {
        const auto* ref = static_cast<const Vcl::TComponent*>(p.GetObjRef(&obj));
        return ref == nullptr ? "" : ref->GetName();
      }
      // Appended, not "(" + ...: GCC 12 warns falsely of an overlap for that.
      std::string text = "(";
      text.append(p.TypeName).append(")");
      return text;
  }
  return {};
}

}  // namespace Tintsep
