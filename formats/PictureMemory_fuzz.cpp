// libFuzzer target for the memory the PNG, JPEG, TIFF, GIF and WebP readers take: pictures up to
// the default pixel limit (16384 x 16384), run with -rss_limit_mb, so that a small input whose
// header claims a big picture and which makes a reader touch memory out of proportion to what it
// holds (a cleared whole-image buffer, say) is a finding. Any input must load or raise a
// Vcl::Exception.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Formats.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    Tintsep::RegisterPictureFormats();
    return true;
  }();
  (void)registered;
  Vcl::TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  Vcl::TPicture picture;
  try {
    picture.LoadFromStream(stream);
  } catch (const Vcl::Exception&) {
  }
  return 0;
}
