// libFuzzer target for the BMP reader: any input must load or raise a Vcl::Exception, never crash,
// hang or read past its end. A loaded bitmap is also converted, so the decoded storage is used.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small enough that a hostile header cannot make the fuzzer itself run out of memory.
  Vcl::SetGraphicPixelLimit(std::uint64_t{4} << 20);
  Vcl::TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  Vcl::TBitmap bitmap;
  try {
    bitmap.LoadFromStream(stream);
    bitmap.SetPixelFormat(Vcl::pf24bit);
    Vcl::TMemoryStream out;
    bitmap.SaveToStream(out);
  } catch (const Vcl::Exception&) {
  }
  return 0;
}
