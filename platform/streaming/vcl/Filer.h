#pragma once
// Streaming components with their forms through the property tables: the writer turns a root
// component (a form) and the components it owns into a form tree, the reader makes them again.
// It knows no class of its own: what a class streams beyond its published properties it declares
// in DefineProperties, and how components nest it learns from GetChildren and
// SetParentComponent.
//
// What is written for each component: every published property in GetPropList order whose
// stored rule says so and whose value differs from the declared default (an ordinal without a
// default always; a string when not empty; an event when it has a handler), then what it
// declares. An object the component owns (a font, a picture, a bound plate) writes its own
// properties and declared data as Font.Height, Picture.Data; a reference to another component
// writes that component's name; an event writes the name of its handler's published method.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/FormFormats.h"
#include "vcl/Streams.h"

namespace Vcl {

// Which of the two form formats WriteComponent writes.
enum class TFormFormat { Binary, Text };

// Returns the form tree of root and the components it owns, in creation order (nested as
// GetChildren says: a control under the windowed control that contains it). Raises EWriteError
// naming the component and the property for a value no form can hold: a handler that is no
// published method, a reference to a component of another form, an enumeration value without a
// name.
TFormObject ComponentToTree(const TComponent& root);

// Writes root as a form at the stream's position.
void WriteComponent(TStream& stream, const TComponent& root,
                    TFormFormat format = TFormFormat::Binary);

// How ReadComponent reads a form.
struct TReadOptions {
  std::string Where;  // the file or resource, named first in every message
  // Accepts a root of any class name; without it the root's class must be the instance's or one
  // of its bases.
  bool AnyRootClass = false;
  // Supplies the handler for a method name the root's class does not publish (a designer keeps
  // the name: TPropInfo::MakeMethod); without it such a name is an error.
  std::function<std::any(const TPropInfo& event, TComponent& root, std::string_view name)>
      FindMethod;
  // Called before each component is read and each reference resolved, so that a long read can be
  // stopped: what it raises ends the read as a bad form does, passed on as it is.
  std::function<void()> Poll;
  // Root is new and its caller frees it when reading fails: the form is read into it once, with
  // no fresh instance first.
  bool FreshRoot = false;
};

// Reads a form into root: its properties, then each owned component, created by class name
// through the registry with root as owner (a control contained by the windowed control it is
// nested in), each property set through its table's writer; references and handlers are
// resolved once everything is read, then every component read, root last, hears Loaded.
// A bad form raises EReadError "WHERE: line N: Image1.Stretch: what" (offset N in a binary form)
// and leaves root as it was: the form is read into a fresh instance of root's class first
// (unless options.FreshRoot).
// NOTE: an object property that is nil when read (an unbound plate) gets no object: its lines
// are read into a scratch instance, so checked, and dropped; a bound one is loaded with them.
void ReadComponent(const TFormTree& tree, TComponent& root, const TReadOptions& options = {});
// Either format, from the stream's position to its end.
void ReadComponent(TStream& stream, TComponent& root, const TReadOptions& options = {});

// Sets one property of component (root itself, or a component root owns) as a form line would:
// "Stretch", "Font.Height", "Picture.Data"; a reference or handler name is resolved at once.
// Raises EReadError "WHERE: COMPONENT.PROPERTY: what"; a value refused leaves it unchanged.
void SetFormProperty(TComponent& root, TComponent& component, const std::string& name,
                     const TFormValue& value, const TReadOptions& options = {});

// Returns the value of a published ordinal property as a form writes it (True, alClient,
// [fsBold], clBtnFace, 12).
TFormValue OrdPropValue(const TPropInfo& prop, std::int64_t value);

}  // namespace Vcl
