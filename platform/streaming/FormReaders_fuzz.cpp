// libFuzzer target for the form readers, binary and text: any input must read or raise a
// Vcl::Exception, never crash, hang or read past its end. A form that reads is also converted
// both ways, which must give back the same text, and read into components.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vcl/Filer.h"
#include "vcl/Forms.h"
#include "vcl/FormFormats.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small enough that a picture inside cannot make the fuzzer itself run out of memory.
  Vcl::SetGraphicPixelLimit(std::uint64_t{1} << 20);
  try {
    const Vcl::TFormTree tree = Vcl::ParseForm({data, size}, "fuzz");
    std::string text;
    std::vector<std::uint8_t> binary;
    try {
      text = Vcl::WriteTextForm(tree.Root);
      binary = Vcl::WriteBinaryForm(tree.Root);
    } catch (const Vcl::EWriteError&) {
      return 0;  // a name too long for the binary format
    }
    if (Vcl::WriteTextForm(Vcl::ParseBinaryForm(binary, "").Root) != text ||
        Vcl::WriteTextForm(Vcl::ParseTextForm(text, "").Root) != text)
      std::abort();
    std::vector<std::string> notes;
    Vcl::ReadAnyForm(tree, &notes);
  } catch (const Vcl::Exception&) {
  }
  return 0;
}
