#pragma once
// The work of a form designer, whatever shows it: packages loaded and registered, one form being
// designed, its components placed, named and given property values as a text form writes them,
// and the form saved in either form format. The Windows designer is a front end over it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"
#include "vcl/TypInfo.h"
#include "vcl/Windows.h"

namespace Tintsep {

// A designer's mistake (a name taken, a class unknown): Message() says what, for the user.
class EDesignError : public Vcl::Exception {
  using Vcl::Exception::Exception;
};

class TFormDesign {
 public:
  TFormDesign() = default;
  // Frees the form before the packages whose classes it holds, then unloads them.
  ~TFormDesign();
  TFormDesign(const TFormDesign&) = delete;
  TFormDesign& operator=(const TFormDesign&) = delete;

  // Loads a package by name or path (a .bpl) as the host's designer does and calls its Register;
  // raises EPackageError when it cannot be loaded or has no Register.
  void LoadPackage(const std::string& nameOrPath);

  // Starts a form of class cls named name; an unregistered class is designed as a TForm.
  void New(const std::string& cls, const std::string& name);
  // Raises when the front end cannot take a form that was read (one it cannot show).
  using TFormCheck = std::function<void(Vcl::TComponent& form)>;
  // Opens a form file, text or binary; notes (an unknown form class) are appended. The form read
  // replaces the one designed only once check (when given) has passed it; whatever the reading or
  // the check raises leaves the design as it was.
  void Load(const std::string& path, std::vector<std::string>* notes = nullptr,
            const TFormCheck& check = {});
  // Opens a form from its bytes, read by the front end; where names them in messages.
  void Load(std::span<const std::uint8_t> bytes, const std::string& where,
            std::vector<std::string>* notes = nullptr, const TFormCheck& check = {});
  // Puts a component of a registered class on the form, named name (a fresh name of the host's
  // kind, DvCMYKImage1, when empty); a control goes into the form. Returns it.
  Vcl::TComponent& Add(const std::string& cls, const std::string& name = {});
  // Returns the first free name of the host's kind for a class: its name without the T, and 1, 2...
  std::string UniqueName(const std::string& cls) const;

  // Sets a published property of the named component (or the form) from its value as a text
  // form writes it: 8, True, alClient, 'It''s', [fsBold], a handler's name. Naming the form
  // again also renames its class (Form1 is a TForm1), as the host's designer does.
  void Set(const std::string& component, const std::string& property, const std::string& value);
  // Loads a picture file, or a picture from a stream, into the component's Picture.
  void LoadPicture(const std::string& component, const std::string& path);
  void LoadPicture(const std::string& component, Vcl::TStream& stream);
  // The component's Picture; raises EDesignError for a component that has none.
  Vcl::TPicture& Picture(const std::string& component) const;

  // The form in a format: text, or binary with the 16-bit resource heading the host's binary
  // form files carry (heading) or without it, as a resource holds it.
  // The front end writes them, as its system lets it do safely, and then marks the design
  // unmodified.
  std::vector<std::uint8_t> Bytes(bool binary, bool heading = true) const;

  bool HasForm() const { return form_ != nullptr; }
  // Raises EDesignError when there is no form yet.
  Vcl::TComponent& Form() const;
  const std::string& FormClass() const { return formClass_; }
  // The form itself or one of its components, by name (without case); raises EDesignError.
  Vcl::TComponent& Component(const std::string& name) const;
  // True once anything changed since the form was started, opened or saved.
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  // The value of a published property as the object inspector shows it: as a text form writes it
  // for ordinals and strings, the handler's name for an event, the size of a picture or bitmap,
  // a component's name for a reference.
  static std::string ValueText(const Vcl::TObject& object, const Vcl::TPropInfo& prop);

 private:
  std::vector<Vcl::HMODULE> packages_;
  std::unique_ptr<Vcl::TComponent> form_;
  std::string formClass_;
  bool modified_ = false;
};

}  // namespace Tintsep
