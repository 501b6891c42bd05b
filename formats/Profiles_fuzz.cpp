// libFuzzer target for what reads colour profiles: the embedded profile of every picture format
// (PNG iCCP, JPEG ICC_PROFILE segments, TIFF tag 34675, WebP ICCP, through ReadPictureInfo), the
// output profile's reader (LoadCmykProfile) and LittleCMS behind TColourProfile. Any input must
// open or raise a Vcl::Exception, never crash, hang or leak. The input is taken three ways: as a
// picture file, as a profile file, and as a profile put into a PNG, a JPEG (in segments stored out
// of order) and a WebP, each of which must give back exactly the input.

#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Formats.h"
#include "Profiles.h"
#include "vcl/SysUtils.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// An 8 x 8 grey baseline JPEG without metadata (ImageMagick, -strip -quality 50).
const std::uint8_t kJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10,
    0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23,
    0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40,
    0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51, 0x57, 0x5f, 0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d,
    0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x08,
    0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xff, 0xc4, 0x00, 0x14,
    0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00, 0x1f, 0xff, 0xd9};

void Put32(TBytes& out, std::uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i)));
}

void Append(TBytes& out, const TBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

TBytes PngChunk(const char* type, const TBytes& data) {
  TBytes out;
  Put32(out, static_cast<std::uint32_t>(data.size()), true);
  out.insert(out.end(), type, type + 4);
  Append(out, data);
  Put32(out,
        static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4))),
        true);
  return out;
}

TBytes Png(const TBytes& profile) {
  TBytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Append(png, PngChunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  TBytes iccp = {'f', 'u', 'z', 'z', 0, 0};
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  TBytes packed(size);
  compress(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()));
  packed.resize(size);
  Append(iccp, packed);
  Append(png, PngChunk("iCCP", iccp));
  Append(png, PngChunk("IEND", {}));
  return png;
}

// The profile in up to four ICC_PROFILE segments, stored last first.
TBytes Jpeg(const TBytes& profile) {
  const std::size_t part = (profile.size() + 3) / 4;
  const std::size_t count = (profile.size() + part - 1) / part;
  TBytes segments;
  for (std::size_t i = count; i-- > 0;) {
    const std::size_t begin = i * part;
    const std::size_t end = begin + part < profile.size() ? begin + part : profile.size();
    const std::size_t length = 2 + 12 + 2 + (end - begin);
    segments.insert(segments.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)});
    for (const char c : std::string("ICC_PROFILE", 12))
      segments.push_back(static_cast<std::uint8_t>(c));
    segments.push_back(static_cast<std::uint8_t>(i + 1));
    segments.push_back(static_cast<std::uint8_t>(count));
    segments.insert(segments.end(), profile.begin() + static_cast<std::ptrdiff_t>(begin),
                    profile.begin() + static_cast<std::ptrdiff_t>(end));
  }
  TBytes jpeg(std::begin(kJpeg), std::end(kJpeg));
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

TBytes Webp(const TBytes& profile) {
  TBytes body = {'W', 'E',  'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0,
                 0,   0x20, 0,   0,   0,   0,   0,   0,   0,  0, 0};
  body.insert(body.end(), {'I', 'C', 'C', 'P'});
  Put32(body, static_cast<std::uint32_t>(profile.size()), false);
  Append(body, profile);
  if (profile.size() % 2) body.push_back(0);
  TBytes webp = {'R', 'I', 'F', 'F'};
  Put32(webp, static_cast<std::uint32_t>(body.size()), false);
  Append(webp, body);
  return webp;
}

Tintsep::TPictureInfo InfoOf(const TBytes& file) {
  Vcl::TMemoryStream stream(file);
  return Tintsep::ReadPictureInfo(stream);
}

// Converts a few pixels from the profile to sRGB, and from sRGB to it where it is an output one.
void Convert(const Tintsep::TColourProfile& profile) {
  const std::uint8_t in[8] = {0, 64, 128, 192, 255, 7, 99, 200};
  std::uint8_t out[8];
  const std::uint32_t layout = profile.IsCmyk()   ? Tintsep::kLayoutCmyk8
                               : profile.IsGrey() ? Tintsep::kLayoutGreyInBgr8
                               : profile.IsRgb()  ? Tintsep::kLayoutBgr8
                                                  : 0;
  if (layout == 0) return;
  const Tintsep::TColourProfile srgb = Tintsep::TColourProfile::Srgb();
  try {
    Tintsep::TColourTransform(profile, layout, srgb, Tintsep::kLayoutRgb8,
                              Tintsep::TRenderingIntent::Perceptual, false)
        .Run(in, out, 2);
  } catch (const Vcl::Exception&) {
  }
  if (!profile.IsCmyk() || !profile.IsOutput()) return;
  try {
    Tintsep::TColourTransform(srgb, Tintsep::kLayoutRgb8, profile, Tintsep::kLayoutCmyk8,
                              Tintsep::TRenderingIntent::Relative, true)
        .Run(in, out, 2);
  } catch (const Vcl::Exception&) {
  }
}

// The picture's own profile as profile mode takes it, converted from.
void PictureProfiles(const Tintsep::TPictureInfo& info) {
  if (info.Profile.empty() && info.ProfileDamage.empty()) return;
  for (const bool grey : {false, true}) {
    try {
      bool assumed = false;
      Convert(Tintsep::PictureProfile(info, grey, assumed));
    } catch (const Vcl::Exception&) {
    }
  }
  try {
    Tintsep::TColourProfile cmyk;
    if (Tintsep::CmykPictureProfile(info, cmyk)) Convert(cmyk);
  } catch (const Vcl::Exception&) {
  }
}

// A file of this process's own for LoadCmykProfile, removed at exit.
std::string scratch;

const std::string& ScratchFile() {
  if (scratch.empty()) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/profile_fuzz.XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    close(fd);
    scratch = name;
    std::atexit([] { std::remove(scratch.c_str()); });
  }
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBytes bytes(data, data + size);
  // As a picture file, whatever its format.
  PictureProfiles(InfoOf(bytes));
  if (size == 0) return 0;
  // As a profile, in each container, which must give it back as it is.
  for (TBytes (*wrap)(const TBytes&) : {Png, Jpeg, Webp}) {
    if (wrap == Jpeg && size > 4 * 65000) continue;  // more than four segments hold
    const Tintsep::TPictureInfo info = InfoOf(wrap(bytes));
    if (info.Profile != bytes || !info.ProfileDamage.empty()) __builtin_trap();
  }
  // As a profile file, read as the output profile is.
  FILE* file = std::fopen(ScratchFile().c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
  try {
    Convert(Tintsep::LoadCmykProfile(ScratchFile()));
  } catch (const Vcl::Exception&) {
  }
  try {
    Convert(Tintsep::TColourProfile::FromBytes(bytes));
  } catch (const Vcl::Exception&) {
  }
  return 0;
}
