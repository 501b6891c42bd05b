// libFuzzer target for the PNG, JPEG and TIFF readers and the metadata reader: any input must
// load or raise a Vcl::Exception, never crash, hang or read past its end. The format is chosen by
// signature, as for a file, so one target reaches all three readers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Formats.h"
#include "Graphics.h"
#include "SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    Tintsep::RegisterPictureFormats();
    // Small enough that a hostile header cannot make the fuzzer itself run out of memory.
    Vcl::SetGraphicPixelLimit(std::uint64_t{4} << 20);
    return true;
  }();
  (void)registered;
  Vcl::TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  const Tintsep::TPictureInfo info = Tintsep::ReadPictureInfo(stream);
  if (info.Pages < 1) __builtin_trap();
  Vcl::TPicture picture;
  try {
    picture.LoadFromStream(stream);
    picture.GetBitmap()->SetPixelFormat(Vcl::pf24bit);
  } catch (const Vcl::Exception&) {
  }
  return 0;
}
