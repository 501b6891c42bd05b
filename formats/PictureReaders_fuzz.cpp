// libFuzzer target for the PNG, JPEG, TIFF, GIF and WebP readers, the channel readers and the
// metadata reader: any input must load or raise a Vcl::Exception, never crash, hang or read past
// its end. The format is chosen by signature, as for a file, so one target reaches every reader. A
// PNG is read by both of the PNG reader's routes (the whole image data at once, and libspng's
// rows), which must agree: the same pixels, or the same message. The picture's own colour profile
// is made a LittleCMS source and converted from, as profile mode does.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Channels.h"
#include "Formats.h"
#include "Profiles.h"
#include "internal/Png.h"
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

namespace {

// What one load gave: the message of its failure, or the bitmap's shape, colour table and rows.
std::string Outcome(const std::uint8_t* data, std::size_t size) {
  Vcl::TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  Vcl::TPicture picture;
  try {
    picture.LoadFromStream(stream);
  } catch (const Vcl::Exception& e) {
    return "error: " + e.Message();
  }
  const Vcl::TBitmap& b = *picture.GetBitmap();
  std::string out = std::to_string(b.GetPixelFormat()) + " " + std::to_string(b.GetWidth()) + "x" +
                    std::to_string(b.GetHeight()) + ":";
  for (const Vcl::TRGBQuad& q : b.GetPalette()) out.append(reinterpret_cast<const char*>(&q), 4);
  const std::size_t row = (static_cast<std::size_t>(b.GetWidth()) * b.GetBitsPerPixel() + 7) / 8;
  for (std::int32_t y = 0; y < b.GetHeight(); ++y)
    out.append(reinterpret_cast<const char*>(b.GetScanline(y)), row);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    Tintsep::RegisterPictureFormats();
    // Small enough that a hostile header cannot make the fuzzer itself run out of memory.
    Vcl::SetGraphicPixelLimit(std::uint64_t{4} << 20);
    return true;
  }();
  (void)registered;
  if (size >= 4 && std::memcmp(data + 1, "PNG", 3) == 0) {
    Tintsep::Detail::SetPngWholeStreamFrom(0);
    const std::string whole = Outcome(data, size);
    Tintsep::Detail::SetPngWholeStreamFrom(UINT64_MAX);
    const std::string rows = Outcome(data, size);
    if (whole != rows) __builtin_trap();
  }
  Vcl::TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  const Tintsep::TPictureInfo info = Tintsep::ReadPictureInfo(stream);
  if (info.Pages < 1) __builtin_trap();
  // Only what the file says is worth a transform: sRGB, taken or assumed, is LittleCMS's own and
  // would cost most of each input's time.
  const bool declared = !info.Profile.empty() || info.Gamma.has_value();
  for (const bool grey : {false, true}) {
    if (!declared) break;
    try {
      bool assumed = false;
      const Tintsep::TColourProfile source = Tintsep::PictureProfile(info, grey, assumed);
      // Not the cached transforms: they would keep every input's profile.
      const Tintsep::TColourTransform transform(
          source, source.IsGrey() ? Tintsep::kLayoutGreyInBgr8 : Tintsep::kLayoutBgr8,
          Tintsep::TColourProfile::Srgb(), Tintsep::kLayoutRgb8,
          Tintsep::TRenderingIntent::Perceptual, false);
      const std::uint8_t in[6] = {0, 64, 128, 192, 255, 7};
      std::uint8_t out[6];
      transform.Run(in, out, 2);
    } catch (const Vcl::Exception&) {
    }
  }
  Vcl::TPicture picture;
  try {
    picture.LoadFromStream(stream);
    picture.GetBitmap()->SetPixelFormat(Vcl::pf24bit);
  } catch (const Vcl::Exception&) {
  }
  // The channel readers, which take the CMYK files that TPicture refuses, and 16-bit ones.
  for (unsigned depth : {8u, 16u}) {
    try {
      Tintsep::TChannelImage channels;
      if (Tintsep::ReadPictureChannels(stream, channels, depth) &&
          channels.Samples.size() != channels.Stride * channels.Height) {
        __builtin_trap();
      }
    } catch (const Vcl::Exception&) {
    }
  }
  return 0;
}
