/*
 * Turns a live component into a form tree and back, going through the published-property tables
 * instead of code for each class. Writing walks a component, its owned objects and its children
 * into a TFormObject, which WriteComponent then encodes as text or binary. Reading creates the
 * children and sets their properties in file order, but queues references to components and
 * methods until the whole tree exists, then resolves them and calls Loaded last. ReadComponent
 * first tries the form on a spare instance where it can. Errors carry the form position, when
 * there is one, and the property path.
 */
#include "vcl/Filer.h"

#include <algorithm>
#include <cstring>

#include "vcl/Registry.h"
#include "vcl/SysUtils.h"
#include "vcl/TypInfo.h"

namespace Vcl {

namespace {

// Names a component in messages and property paths; one without a name shows its class in
// parentheses, for example "(TImage)".
std::string Label(const TComponent& c) {
  if (!c.GetName().empty()) return c.GetName();
  std::string label = "(";
  label += c.ClassName();
  label += ')';
  return label;
}

bool IsComponentClass(const TClassInfo& cls) { return cls.InheritsFrom(TComponent::ClassInfo()); }

// Collects what an object declares in DefineProperties as form lines.
class TDefinedWriter : public TFiler {
 public:
  // The prefix is the path of the object inside its component, so "Picture." and a declared "Data"
  // give the line "Picture.Data". The lines are appended to the caller's vector, which must
  // outlive this filer.
  TDefinedWriter(std::string prefix, std::vector<TFormProperty>& out)
      : prefix_(std::move(prefix)), out_(out) {}
  void DefineBinaryProperty(std::string_view name, const std::function<void(TStream&)>&,
                            const std::function<void(TStream&)>& writeData, bool hasData) override {
    // An object that reports no data gets no line at all, and its writeData is not called.
    if (!hasData) return;
    TMemoryStream stream;
    writeData(stream);
    out_.push_back({prefix_ + std::string(name), TFormValue::Binary(stream.GetBytes()), 0});
  }

 private:
  std::string prefix_;
  std::vector<TFormProperty>& out_;
};

// Finds one declared property by name and reads a form line's bytes into it.
class TDefinedReader : public TFiler {
 public:
  // Keeps views of the name and the bytes, not copies, so the form line must stay alive while
  // DefineProperties runs.
  TDefinedReader(std::string_view name, std::span<const std::uint8_t> bytes)
      : name_(name), bytes_(bytes) {}
  void DefineBinaryProperty(std::string_view name, const std::function<void(TStream&)>& readData,
                            const std::function<void(TStream&)>&, bool) override {
    // The first declaration that matches wins; the other names an object declares pass by without
    // their readData being called.
    if (found_ || !SameText(name, name_)) return;
    found_ = true;
    // The reader gets its own copy of the bytes, positioned at 0.
    TMemoryStream stream(std::vector<std::uint8_t>(bytes_.begin(), bytes_.end()));
    readData(stream);
  }
  bool Found() const { return found_; }

 private:
  std::string_view name_;
  std::span<const std::uint8_t> bytes_;
  bool found_ = false;
};

// Whether the object declares a binary property of that name.
class TDefinedFinder : public TFiler {
 public:
  explicit TDefinedFinder(std::string_view name) : name_(name) {}
  // Calls neither callback, so asking whether a name is declared moves no data. Once found_ is
  // true, later declarations cannot clear it.
  void DefineBinaryProperty(std::string_view name, const std::function<void(TStream&)>&,
                            const std::function<void(TStream&)>&, bool) override {
    found_ = found_ || SameText(name, name_);
  }
  bool Found() const { return found_; }

 private:
  std::string_view name_;
  bool found_ = false;
};

// Runs the object's DefineProperties against one of the three filers above. An object that is not
// a TPersistent declares nothing, so a finder or reader stays at not found.
void DefineOf(const TObject& obj, TFiler& filer) {
  // Declaring changes nothing (see TPersistent::DefineProperties).
  if (auto* persistent = dynamic_cast<TPersistent*>(const_cast<TObject*>(&obj)))
    persistent->DefineProperties(filer);
}

// ---- Writer --------------------------------------------------------------------------------

class TTreeWriter {
 public:
  explicit TTreeWriter(const TComponent& root) : root_(root) {}

  // Builds the node for c, its own properties first and then its children by recursion.
  // GetChildren gets the root of the whole write at each level, not the immediate parent.
  TFormObject Object(const TComponent& c) {
    TFormObject obj;
    obj.ClassName = std::string(c.ClassName());
    obj.Name = c.GetName();
    Properties(c, c, c.ClassType(), "", obj.Properties);
    c.GetChildren([&](TComponent* child) { obj.Children.push_back(Object(*child)); }, &root_);
    return obj;
  }

 private:
  [[noreturn]] void Fail(const TComponent& c, const std::string& path, const std::string& what) {
    throw EWriteError("Cannot write " + Label(c) + "." + path + ": " + what);
  }

  // Appends the lines of one object, which is c itself or an object it owns. The prefix is empty
  // for c and, for example, "Font." for its font, so Height becomes "Font.Height"; c is passed
  // along for error messages.
  void Properties(const TComponent& c, const TObject& obj, const TClassInfo& cls,
                  const std::string& prefix, std::vector<TFormProperty>& out) {
    for (const TPropInfo* pi : GetPropList(cls)) {
      if (!IsStoredProp(&obj, *pi)) continue;
      const std::string name = prefix + std::string(pi->Name);
      switch (pi->Kind) {
        case TTypeKind::tkInteger:
        case TTypeKind::tkEnumeration:
        case TTypeKind::tkSet: {
          const std::int64_t v = GetOrdProp(&obj, *pi);
          // A value equal to the declared default is left out. With a default of 1, a value of 1
          // writes nothing and 0 is written; a property that declares no default is written
          // whatever its value.
          if (pi->Default && *pi->Default == v) break;
          out.push_back({name, OrdValue(c, name, *pi, v), 0});
          break;
        }
        case TTypeKind::tkLString: {
          std::string s = GetStrProp(&obj, *pi);
          if (!s.empty()) out.push_back({name, TFormValue::String(std::move(s)), 0});
          break;
        }
        case TTypeKind::tkClass:
          ClassProperty(c, obj, *pi, name, out);
          break;
        case TTypeKind::tkMethod: {
          if (!GetMethodProp(&obj, *pi).has_value()) break;
          TMethodRef ref;
          // A handler can be stored only by its method's name, so one that carries no name, such
          // as a plain lambda, stops the write instead of being dropped silently. The order of the
          // tests matters, because ref is filled by the call in the middle.
          if (pi->GetMethodRef == nullptr || !pi->GetMethodRef(&obj, ref) || ref.Name.empty())
            Fail(c, name, "the handler is not a published method of the form");
          out.push_back({name, TFormValue::Ident(ref.Name), 0});
          break;
        }
      }
    }
    // Binary data comes after the published properties of the same object and shares their prefix.
    TDefinedWriter defined(prefix, out);
    DefineOf(obj, defined);
  }

  // Stricter than OrdPropValue: a set element or enumeration value without a name fails here,
  // because SetValue takes names for these kinds and would refuse a number when the form is read
  // back.
  TFormValue OrdValue(const TComponent& c, const std::string& name, const TPropInfo& pi,
                      std::int64_t v) {
    if (pi.Kind == TTypeKind::tkSet) {
      std::vector<std::string> elements;
      for (int bit = 0; bit < 64; ++bit) {
        // Bit i of the value stands for element i, so 5 (binary 101) yields the names of elements
        // 0 and 2. An empty set gives an empty list.
        if (!(static_cast<std::uint64_t>(v) >> bit & 1)) continue;
        const TIdentEntry* e = IdentOfValue(pi.Idents, bit);
        if (e == nullptr) Fail(c, name, "set element " + std::to_string(bit) + " has no name");
        elements.emplace_back(e->Name);
      }
      return TFormValue::Set(std::move(elements));
    }
    // Boolean is exempt because OrdPropValue writes it as True or False without looking up a name.
    // Plain integers are exempt too, as they may be written as numbers.
    if (pi.Kind == TTypeKind::tkEnumeration && pi.TypeName != "Boolean" &&
        IdentOfValue(pi.Idents, v) == nullptr)
      Fail(c, name,
           "value " + std::to_string(v) + " of " + std::string(pi.TypeName) + " has no name");
    return OrdPropValue(pi, v);
  }

  // A component-typed property is written as the name of its target, while another object is
  // written as dotted lines of its own properties. Null writes nothing in either case.
  void ClassProperty(const TComponent& c, const TObject& obj, const TPropInfo& pi,
                     const std::string& name, std::vector<TFormProperty>& out) {
    if (pi.GetObjRef == nullptr || pi.RefClass == nullptr)
      Fail(c, name, "objects of type " + std::string(pi.TypeName) + " cannot be streamed");
    const TObject* value = pi.GetObjRef(&obj);
    if (IsComponentClass(pi.RefClass())) {
      if (value == nullptr) return;
      const auto* target = static_cast<const TComponent*>(value);
      // A component written on its own may refer to its siblings on the form that owns it.
      if (target != &root_ && target->GetOwner() != &root_ &&
          (root_.GetOwner() == nullptr || target->GetOwner() != root_.GetOwner()))
        Fail(c, name, Label(*target) + " is not a component of this form");
      // The reader finds the target by name, so a reference to an unnamed component could not be
      // restored.
      if (target->GetName().empty()) Fail(c, name, "the component it refers to has no name");
      out.push_back({name, TFormValue::Ident(target->GetName()), 0});
      return;
    }
    // Uses the class of the actual object, not the declared type, so properties added by a
    // descendant are written as well.
    if (value != nullptr) Properties(c, *value, value->ClassType(), name + ".", out);
  }

  const TComponent& root_;
};

// ---- Reader --------------------------------------------------------------------------------

// A failure already worded with its place.
class EFormError : public EReadError {
  using EReadError::EReadError;
};

// A property that names a component or method, kept until Resolve. Method tells which of the two
// Value is; Position and Path let a late failure still point at its line in the form.
struct TFixup {
  TObject* Target;
  const TPropInfo* Prop;
  std::string Value;
  std::size_t Position;
  std::string Path;
  bool Method;
};

// Reads one form tree into root_. The root owns each component it creates, however deeply nested,
// so one FindComponent on the root covers the whole form.
class TTreeReader {
 public:
  // names: the instance whose components and owner a name must not clash with (the real root,
  // when reading into a fresh instance first).
  TTreeReader(const TFormTree& tree, TComponent& root, const TReadOptions& options,
              TComponent& names)
      : tree_(tree), root_(root), options_(options), names_(names) {}

  // Sets one property line outside a whole form.
  void SetOne(TComponent& c, const TFormProperty& p) {
    // The name is resolved at once, so a component or method that the value refers to must already
    // exist. Loaded is not called on this route.
    SetProperty(c, p);
    Resolve();
  }

  // The order is fixed: check the root, name it, read all nodes, resolve the queued names, then
  // call Loaded. Resolving needs the root's final name, since a property may refer to the root
  // itself.
  void Run() {
    try {
      const TFormObject& node = tree_.Root;
      CheckRoot(node);
      if (!node.Name.empty() && node.Name != root_.GetName()) {
        try {
          root_.SetName(node.Name);
        } catch (const Exception& e) {
          Fail(node.Position, node.Name, e.Message());
        }
      }
      ReadObject(node, root_);
      Resolve();
      // Loaded runs only once all values and references are in place. Components are told in
      // creation order, a parent before its children, and the root comes last.
      for (TComponent* c : created_) c->Loaded();
      root_.Loaded();
    } catch (...) {
      // Frees what this run created, newest first, so children go before the parent they were put
      // in. Properties already set on the root are not rolled back.
      for (auto it = created_.rbegin(); it != created_.rend(); ++it) delete *it;
      created_.clear();
      throw;
    }
  }

 private:
  // Builds "where: position: path: what", leaving out the parts that are empty. Position 0 means
  // the line came from no form text or data, as with SetFormProperty.
  [[noreturn]] void Fail(std::size_t position, const std::string& path, const std::string& what) {
    std::string at = options_.Where.empty() ? std::string() : options_.Where + ": ";
    if (position != 0) at += FormPosition(tree_, position) + ": ";
    throw EFormError(at + (path.empty() ? "" : path + ": ") + what);
  }

  void CheckRoot(const TFormObject& node) {
    if (node.Flags & (ffInherited | ffInline))
      Fail(node.Position, node.Name, "inherited and inline forms are not supported");
    if (!options_.AnyRootClass) {
      bool fits = false;
      // Accepts the class of the root or one of its ancestors: a TForm1 derived from TForm can
      // read a form written as either.
      for (const TClassInfo* c = &root_.ClassType(); c != nullptr && !fits; c = c->Parent)
        fits = SameText(c->Name, node.ClassName);
      if (!fits)
        Fail(node.Position, node.Name,
             "the form is a " + node.ClassName + "; it cannot be read into a " +
                 std::string(root_.ClassName()));
    }
    // A root with an owner must not take the name of a sibling. The owner is asked through names_,
    // because a trial instance has none; finding names_ itself is fine, as that is the component
    // being read.
    if (!node.Name.empty() && names_.GetOwner() != nullptr) {
      const TComponent* other = names_.GetOwner()->FindComponent(node.Name);
      if (other != nullptr && other != &names_)
        Fail(node.Position, node.Name, "a component named " + node.Name + " already exists");
    }
  }

  void ReadObject(const TFormObject& node, TComponent& c) {
    for (const TFormProperty& p : node.Properties) SetProperty(c, p);
    for (const TFormObject& child : node.Children) ReadChild(child, c);
  }

  // Creates one component and reads its subtree. All checks on class and name come before Create,
  // so a refused node leaves nothing to clean up.
  void ReadChild(const TFormObject& node, TComponent& parent) {
    if (options_.Poll) options_.Poll();
    const std::string label = node.Name.empty() ? "(" + node.ClassName + ")" : node.Name;
    if (node.Flags & (ffInherited | ffInline))
      Fail(node.Position, label, "inherited and inline components are not supported");
    const TClassInfo* cls = GetClass(node.ClassName);
    if (cls == nullptr) Fail(node.Position, label, "class " + node.ClassName + " not found");
    if (cls->Create == nullptr || !IsComponentClass(*cls))
      Fail(node.Position, label, node.ClassName + " is not a component class");
    if (!node.Name.empty() && !IsValidIdent(node.Name))
      Fail(node.Position, label, "'" + node.Name + "' is not a valid component name");
    // Names must be unique without regard to case. The real root is searched as well as root_, so
    // a clash with a component it already holds shows up during the trial run. The root's own name
    // is barred because Resolve tries it first, which would hide a child of that name.
    if (!node.Name.empty() &&
        (root_.FindComponent(node.Name) != nullptr || names_.FindComponent(node.Name) != nullptr ||
         SameText(node.Name, root_.GetName())))
      Fail(node.Position, label, "a component named " + node.Name + " already exists");
    TComponent* c = cls->Create(nullptr);
    // Recorded before anything else can fail, so that Run frees the component if naming, inserting
    // or parenting raises.
    created_.push_back(c);
    try {
      c->SetName(node.Name);
      // The root becomes the owner, while the enclosing node becomes the parent on the next line;
      // these differ for nested components.
      root_.InsertComponent(c);
      c->SetParentComponent(&parent);
    } catch (const EFormError&) {
      throw;
    } catch (const Exception& e) {
      Fail(node.Position, label, e.Message());
    }
    // Properties are read after the component has its name, owner and parent, so setters can rely
    // on these and error paths show the name.
    ReadObject(node, *c);
  }

  // Sets one property line: walks "Font.Height" through the owned objects, then converts the
  // value for the property's kind.
  void SetProperty(TComponent& c, const TFormProperty& p) {
    // The full path is used in messages, for example "Label1.Font.Height".
    const std::string path = Label(c) + "." + p.Name;
    try {
      TObject* obj = &c;
      // A nil object's lines are read into a scratch instance and dropped: reading never makes
      // an object the caller would have to free (an unbound plate), yet checks what it holds.
      std::unique_ptr<TObject> scratch;
      std::string_view rest = p.Name;
      for (;;) {
        // For "Font.Height" the first pass finds the dot at 4 and steps into Font; the second
        // finds none, so "Height" is the property to set.
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        const TPropInfo* pi = GetPropInfo(obj->ClassType(), part);
        // Published properties take precedence. Declared binary data is looked for only at the
        // last part of the path, when no published property has that name.
        if (pi == nullptr && dot == std::string_view::npos && Defines(*obj, part))
          return SetDefined(*obj, part, p, path);
        if (pi == nullptr)
          Fail(p.Position, path,
               std::string(obj->ClassName()) + " has no property " + std::string(part));
        if (dot == std::string_view::npos) return SetValue(*obj, *pi, p, path);
        rest = rest.substr(dot + 1);
        // A component-typed property is a reference, not an owned object, so a dotted path must
        // not reach through it and change another component.
        if (pi->Kind != TTypeKind::tkClass || pi->GetObjRef == nullptr || pi->RefClass == nullptr ||
            IsComponentClass(pi->RefClass()))
          Fail(p.Position, path, std::string(part) + " has no properties of its own");
        TObject* next = pi->GetObjRef(obj);
        if (next == nullptr && pi->RefClass().New != nullptr) {
          scratch.reset(pi->RefClass().New());
          next = scratch.get();
        }
        if (next == nullptr) Fail(p.Position, path, std::string(part) + " is nil");
        obj = next;
      }
    } catch (const EFormError&) {
      // The message already holds its place; going through Fail again would put the position and
      // path in front twice.
      throw;
    } catch (const Exception& e) {
      Fail(p.Position, path, e.Message());
    }
  }

  [[noreturn]] void WrongKind(const TFormProperty& p, const std::string& path,
                              const std::string& wanted) {
    Fail(p.Position, path, "expected " + wanted + ", not " + Describe(p.Value));
  }

  // Words the value found for an "expected X, not Y" message. Kinds without a case of their own
  // are shown by their type number.
  static std::string Describe(const TFormValue& v) {
    if (v.IsInteger()) return "the integer " + std::to_string(v.Int);
    if (v.IsString()) return "a string";
    switch (v.Type) {
      case vaIdent:
        return "the identifier " + v.Str;
      case vaFalse:
      case vaTrue:
        return "a Boolean";
      case vaNil:
        return "nil";
      case vaSet:
        return "a set";
      case vaList:
        return "a list";
      case vaBinary:
        return "binary data";
      default:
        return "a value of type " + std::to_string(v.Type);
    }
  }

  // Converts by the property's declared kind and refuses a value of another form type. Ordinals
  // and strings are set at once; names of methods and components go to fixups_.
  void SetValue(TObject& obj, const TPropInfo& pi, const TFormProperty& p,
                const std::string& path) {
    const TFormValue& v = p.Value;
    const std::string type(pi.TypeName);
    switch (pi.Kind) {
      case TTypeKind::tkInteger: {
        std::int64_t value = v.Int;
        // An identifier is looked up among the named constants of the type, such as clBtnFace;
        // otherwise v.Int is used, once the value is known to be an integer.
        if (v.Type == vaIdent) {
          const auto named = ValueOfIdent(pi.Idents, v.Str);
          if (!named) Fail(p.Position, path, v.Str + " is not a value of " + type);
          value = *named;
        } else if (!v.IsInteger()) {
          WrongKind(p, path, "an integer");
        }
        return SetOrdProp(&obj, pi, value);
      }
      case TTypeKind::tkEnumeration: {
        if (type == "Boolean") {
          if (v.Type != vaTrue && v.Type != vaFalse) WrongKind(p, path, "True or False");
          return SetOrdProp(&obj, pi, v.Type == vaTrue ? 1 : 0);
        }
        if (v.Type != vaIdent) WrongKind(p, path, "an identifier of " + type);
        const auto named = ValueOfIdent(pi.Idents, v.Str);
        if (!named) Fail(p.Position, path, v.Str + " is not a value of " + type);
        return SetOrdProp(&obj, pi, *named);
      }
      case TTypeKind::tkSet: {
        if (v.Type != vaSet) WrongKind(p, path, "a set of " + type);
        std::int64_t bits = 0;
        for (const std::string& e : v.Elements) {
          const auto bit = ValueOfIdent(pi.Idents, e);
          if (!bit) Fail(p.Position, path, e + " is not an element of " + type);
          // Elements with bit numbers 0 and 2 give 1 | 4 = 5. An element listed twice changes
          // nothing, and an empty set gives 0.
          bits |= std::int64_t{1} << *bit;
        }
        return SetOrdProp(&obj, pi, bits);
      }
      case TTypeKind::tkLString:
        if (!v.IsString()) WrongKind(p, path, "a string");
        return SetStrProp(&obj, pi, v.Str);
      case TTypeKind::tkMethod:
        if (v.Type == vaNil) return SetMethodProp(&obj, pi, std::any());
        if (v.Type != vaIdent) WrongKind(p, path, "the name of a method");
        // Queued, because the method is looked up on the root, its form or through FindMethod when
        // Resolve runs.
        fixups_.push_back({&obj, &pi, v.Str, p.Position, path, true});
        return;
      case TTypeKind::tkClass:
        if (pi.GetObjRef == nullptr || pi.RefClass == nullptr || !IsComponentClass(pi.RefClass()))
          Fail(p.Position, path, type + " takes no value of its own; its properties are set");
        // Nil needs no lookup, so the reference is cleared at once.
        if (v.Type == vaNil) return pi.SetObjRef(&obj, nullptr);
        if (v.Type != vaIdent) WrongKind(p, path, "the name of a component");
        // Queued, because the component named may come later in the form and not exist yet.
        fixups_.push_back({&obj, &pi, v.Str, p.Position, path, false});
        return;
    }
  }

  static bool Defines(const TObject& obj, std::string_view name) {
    TDefinedFinder finder(name);
    DefineOf(obj, finder);
    return finder.Found();
  }

  // A line of data the object declares itself (Picture.Data, a plate's Data).
  void SetDefined(TObject& obj, std::string_view name, const TFormProperty& p,
                  const std::string& path) {
    if (p.Value.Type != vaBinary) WrongKind(p, path, "binary data");
    TDefinedReader reader(name, p.Value.Bytes);
    DefineOf(obj, reader);
  }

  // A component read on its own refers to its siblings and the handlers of the form that owns it
  // (the trial instance has no owner: it looks where the real one will).
  TComponent* Form() const {
    return root_.GetOwner() != nullptr ? root_.GetOwner() : names_.GetOwner();
  }

  // Sets the queued references in the order they were read, once all components exist.
  void Resolve() {
    for (const TFixup& f : fixups_) {
      if (options_.Poll) options_.Poll();
      try {
        if (f.Method) {
          std::any handler;
          // A handler is looked for among the root's published methods, then those of the owning
          // form, then through the FindMethod option. The first match wins, so a root method hides
          // one of the same name on the form.
          TComponent* form = Form();
          if (const TMethodInfo* m = FindMethodInfo(root_.ClassType(), f.Value))
            handler = m->Bind(&root_, m->Name);
          else if (const TMethodInfo* fm =
                       form != nullptr ? FindMethodInfo(form->ClassType(), f.Value) : nullptr)
            handler = fm->Bind(form, fm->Name);
          else if (options_.FindMethod)
            handler = options_.FindMethod(*f.Prop, root_, f.Value);
          else
            Fail(f.Position, f.Path,
                 Label(root_) + " (" + std::string(root_.ClassName()) + ") has no method " +
                     f.Value);
          // SetMethodProp raises EPropertyError when the handler's std::function type is not the
          // event's; the message is reworded here to name the method and the event type.
          try {
            SetMethodProp(f.Target, *f.Prop, handler);
          } catch (const EPropertyError&) {
            Fail(f.Position, f.Path,
                 "method " + f.Value + " does not take the arguments of " +
                     std::string(f.Prop->TypeName));
          }
          continue;
        }
        // The root is matched by name first, then its own components, and then those of the owning
        // form, so a component inside the root is preferred to a sibling with the same name.
        TComponent* target =
            SameText(f.Value, root_.GetName()) ? &root_ : root_.FindComponent(f.Value);
        if (target == nullptr && Form() != nullptr) target = Form()->FindComponent(f.Value);
        if (target == nullptr)
          Fail(f.Position, f.Path, "no component named " + f.Value + " on the form");
        // Checked before SetObjRef so that the message can name both the class found and the type
        // wanted.
        if (!target->InheritsFrom(f.Prop->RefClass()))
          Fail(f.Position, f.Path,
               f.Value + " is a " + std::string(target->ClassName()) + ", not a " +
                   std::string(f.Prop->TypeName));
        f.Prop->SetObjRef(f.Target, target);
      } catch (const EFormError&) {
        throw;
      } catch (const Exception& e) {
        Fail(f.Position, f.Path, e.Message());
      }
    }
  }

  const TFormTree& tree_;
  TComponent& root_;
  const TReadOptions& options_;
  TComponent& names_;
  std::vector<TComponent*> created_;
  std::vector<TFixup> fixups_;
};

}  // namespace

// Gives the form value of an ordinal without ever failing: a set element without a name appears as
// its bit number, so 5 with only element 0 named gives that name and "2".
TFormValue OrdPropValue(const TPropInfo& prop, std::int64_t value) {
  if (prop.Kind == TTypeKind::tkSet) {
    std::vector<std::string> elements;
    for (int bit = 0; bit < 64; ++bit)
      if (static_cast<std::uint64_t>(value) >> bit & 1) {
        const TIdentEntry* e = IdentOfValue(prop.Idents, bit);
        elements.push_back(e != nullptr ? std::string(e->Name) : std::to_string(bit));
      }
    return TFormValue::Set(std::move(elements));
  }
  // Must come before the name lookup: the Boolean table also holds False and True, but SetValue
  // expects the Boolean value types, not identifiers.
  if (prop.TypeName == "Boolean") return TFormValue::Boolean(value != 0);
  if (const TIdentEntry* e = IdentOfValue(prop.Idents, value))
    return TFormValue::Ident(std::string(e->Name));
  return TFormValue::Integer(value);
}

// Sets one property through the same checks as a whole form. The empty tree supplies only the
// context for messages, and position 0 keeps a line reference out of them.
void SetFormProperty(TComponent& root, TComponent& component, const std::string& name,
                     const TFormValue& value, const TReadOptions& options) {
  TFormTree tree;
  tree.FromText = true;
  tree.Where = options.Where;
  TTreeReader(tree, root, options, root).SetOne(component, {name, value, 0});
}

TFormObject ComponentToTree(const TComponent& root) { return TTreeWriter(root).Object(root); }

void WriteComponent(TStream& stream, const TComponent& root, TFormFormat format) {
  // The tree is built in full before the first byte goes out, so a component that cannot be
  // written leaves the stream untouched.
  const TFormObject tree = ComponentToTree(root);
  if (format == TFormFormat::Text) {
    const std::string text = WriteTextForm(tree);
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  } else {
    const std::vector<std::uint8_t> bytes = WriteBinaryForm(tree);
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
}

// Reads the form twice when a fresh root can be created: errors found in the trial run leave the
// given root as it was. With FreshRoot set, or a class that has no Create, the form goes straight
// into root.
void ReadComponent(const TFormTree& tree, TComponent& root, const TReadOptions& options) {
  // A fresh instance takes the form first, so that a bad one never reaches root.
  if (!options.FreshRoot && root.ClassType().Create != nullptr) {
    // Created without an owner, so the real root is passed as names to check for clashes and to
    // find the form whose siblings and methods may be referred to.
    std::unique_ptr<TComponent> trial(root.ClassType().Create(nullptr));
    TTreeReader(tree, *trial, options, root).Run();
  }
  TTreeReader(tree, root, options, root).Run();
}

// The whole stream is read and parsed before root is touched, so malformed form data fails first.
void ReadComponent(TStream& stream, TComponent& root, const TReadOptions& options) {
  const std::vector<std::uint8_t> bytes = ReadFormBytes(stream, options.Where);
  ReadComponent(ParseForm(bytes, options.Where), root, options);
}

}  // namespace Vcl
