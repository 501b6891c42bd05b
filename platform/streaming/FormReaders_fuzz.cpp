// libFuzzer target for the form readers, binary and text: any input must read or raise a
// Vcl::Exception, never crash, hang or read past its end. A form that reads must be written by
// both writers (an input is far below the size limit) into what reads back as the same form, and
// is read into components.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vcl/Filer.h"
#include "vcl/FormFormats.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

namespace {

// True when b is a as a text form shows it: the same objects, names and values, whatever width or
// kind of string each value was read with.
bool SameForm(const Vcl::TFormObject& a, const Vcl::TFormObject& b) {
  if (a.Flags != b.Flags || a.ChildPos != b.ChildPos || a.ClassName != b.ClassName ||
      a.Name != b.Name || a.Properties.size() != b.Properties.size() ||
      a.Children.size() != b.Children.size())
    return false;
  for (std::size_t i = 0; i < a.Properties.size(); ++i) {
    if (a.Properties[i].Name != b.Properties[i].Name ||
        Vcl::FormValueText(a.Properties[i].Value) != Vcl::FormValueText(b.Properties[i].Value))
      return false;
  }
  for (std::size_t i = 0; i < a.Children.size(); ++i)
    if (!SameForm(a.Children[i], b.Children[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small enough that a picture inside cannot make the fuzzer itself run out of memory.
  Vcl::SetGraphicPixelLimit(std::uint64_t{1} << 20);
  Vcl::TFormTree tree;
  try {
    tree = Vcl::ParseForm({data, size}, "fuzz");
  } catch (const Vcl::Exception&) {
    return 0;
  }
  // From here a writer's or a reader's exception is a finding: it escapes.
  const std::string text = Vcl::WriteTextForm(tree.Root);
  const std::vector<std::uint8_t> binary = Vcl::WriteBinaryForm(tree.Root);
  if (!SameForm(tree.Root, Vcl::ParseBinaryForm(binary, "").Root) ||
      !SameForm(tree.Root, Vcl::ParseTextForm(text, "").Root))
    std::abort();
  try {
    std::vector<std::string> notes;
    Vcl::ReadAnyForm(tree, &notes);
  } catch (const Vcl::Exception&) {
  }
  return 0;
}
