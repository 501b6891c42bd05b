#include "Profiles.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include "vcl/SysUtils.h"

namespace Tintsep {

const std::uint32_t kLayoutBgr8 = TYPE_BGR_8;
const std::uint32_t kLayoutGreyInBgr8 =
    COLORSPACE_SH(PT_GRAY) | EXTRA_SH(2) | CHANNELS_SH(1) | BYTES_SH(1);
const std::uint32_t kLayoutRgb8 = TYPE_RGB_8;
const std::uint32_t kLayoutCmyk8 = TYPE_CMYK_8;
const std::uint32_t kLayoutGrey16 = TYPE_GRAY_16;
const std::uint32_t kLayoutRgb16 = TYPE_RGB_16;
const std::uint32_t kLayoutCmyk16 = TYPE_CMYK_16;

namespace {

std::shared_ptr<void> Own(cmsHPROFILE profile) {
  return std::shared_ptr<void>(profile, [](void* p) { cmsCloseProfile(p); });
}

cmsHPROFILE Of(const TColourProfile& profile) { return static_cast<cmsHPROFILE>(profile.Handle()); }

std::string Hex(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

}  // namespace

TColourProfile TColourProfile::Srgb() {
  TColourProfile p;
  p.handle_ = Own(cmsCreate_sRGBProfile());
  p.key_ = "*sRGB";
  if (!p.handle_) throw Vcl::EOutOfResources("LittleCMS cannot make its sRGB profile");
  return p;
}

TColourProfile TColourProfile::FromBytes(std::vector<std::uint8_t> bytes) {
  // A profile cut short still opens, its tags past the end found missing only when used.
  if (bytes.size() < 132) {
    throw Vcl::EInvalidGraphic("its colour profile is truncated (" + std::to_string(bytes.size()) +
                               " bytes, less than an ICC header)");
  }
  const std::uint32_t declared = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                 std::uint32_t{bytes[2]} << 8 | bytes[3];
  if (declared > bytes.size()) {
    throw Vcl::EInvalidGraphic("its colour profile is truncated (" + std::to_string(bytes.size()) +
                               " of " + std::to_string(declared) + " bytes)");
  }
  cmsHPROFILE handle =
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (handle == nullptr) throw Vcl::EInvalidGraphic("its colour profile is damaged (not ICC)");
  TColourProfile p;
  p.handle_ = Own(handle);
  p.key_.assign(bytes.begin(), bytes.end());
  p.bytes_ = std::move(bytes);
  return p;
}

TColourProfile TColourProfile::FromGamma(double gamma,
                                         const std::array<double, 8>* chromaticities) {
  static constexpr std::array<double, 8> kSrgb = {0.3127, 0.3290, 0.64, 0.33,
                                                  0.30,   0.60,   0.15, 0.06};
  const std::array<double, 8>& c = chromaticities ? *chromaticities : kSrgb;
  const cmsCIExyY white = {c[0], c[1], 1.0};
  const cmsCIExyYTRIPLE primaries = {{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  if (curve == nullptr) throw Vcl::EInvalidGraphic("its gamma cannot be used");
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE handle = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (handle == nullptr) throw Vcl::EInvalidGraphic("its gamma and chromaticities cannot be used");
  TColourProfile p;
  p.handle_ = Own(handle);
  p.key_ = "gamma " + Hex(gamma);
  for (const double v : c) p.key_.append(" ").append(Hex(v));
  return p;
}

bool TColourProfile::IsRgb() const { return cmsGetColorSpace(Of(*this)) == cmsSigRgbData; }
bool TColourProfile::IsGrey() const { return cmsGetColorSpace(Of(*this)) == cmsSigGrayData; }
bool TColourProfile::IsCmyk() const { return cmsGetColorSpace(Of(*this)) == cmsSigCmykData; }

bool TColourProfile::IsOutput() const {
  const cmsProfileClassSignature c = cmsGetDeviceClass(Of(*this));
  return c == cmsSigOutputClass || c == cmsSigColorSpaceClass;
}

std::string TColourProfile::Description() const {
  char text[256] = "";
  cmsGetProfileInfoASCII(Of(*this), cmsInfoDescription, "en", "US", text, sizeof text);
  return text;
}

std::string FindColourProfile(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (name.find('/') != std::string::npos || fs::is_regular_file(name, error)) return name;
  std::vector<fs::path> folders = {"/usr/share/color/icc"};
  if (const char* home = std::getenv("HOME"); home && *home)
    folders.push_back(fs::path(home) / ".local/share/color/icc");
  folders.push_back("/usr/local/share/color/icc");
  for (const fs::path& folder : folders) {
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
      if (it->path().filename() == name && it->is_regular_file(error)) return it->path().string();
    }
    error.clear();
  }
  return "";
}

TColourProfile LoadCmykProfile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  struct stat st;
  if (!file || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    throw Vcl::EFOpenError(path + ": cannot read the colour profile");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (file.bad()) throw Vcl::EFOpenError(path + ": cannot read the colour profile");
  TColourProfile profile;
  try {
    profile = TColourProfile::FromBytes(std::move(bytes));
  } catch (const Vcl::EInvalidGraphic& e) {
    const std::string_view message = e.what();
    throw Vcl::EInvalidGraphic(path + ": " +
                               std::string(message.substr(message.starts_with("its ") ? 4 : 0)));
  }
  if (!profile.IsCmyk() || !profile.IsOutput())
    throw Vcl::EInvalidGraphic(path + ": not an output CMYK colour profile");
  return profile;
}

namespace {

void CheckProfileRead(const TPictureInfo& info) {
  if (!info.ProfileDamage.empty())
    throw Vcl::EInvalidGraphic("its colour profile is damaged (" + info.ProfileDamage + ")");
}

}  // namespace

TColourProfile PictureProfile(const TPictureInfo& info, bool grey, bool& assumed) {
  assumed = false;
  CheckProfileRead(info);
  if (!info.Profile.empty()) {
    TColourProfile profile = TColourProfile::FromBytes(info.Profile);
    if (profile.IsGrey() && !grey)
      throw Vcl::EInvalidGraphic("its colour profile is for grey, but the picture is in colour");
    if (!profile.IsGrey() && !profile.IsRgb())
      throw Vcl::EInvalidGraphic("its colour profile is not for RGB or grey pictures");
    return profile;
  }
  if (info.Gamma) {
    return TColourProfile::FromGamma(*info.Gamma,
                                     info.Chromaticities ? &*info.Chromaticities : nullptr);
  }
  assumed = !info.Srgb;
  return TColourProfile::Srgb();
}

bool CmykPictureProfile(const TPictureInfo& info, TColourProfile& profile) {
  CheckProfileRead(info);
  if (info.Profile.empty()) return false;
  profile = TColourProfile::FromBytes(info.Profile);
  if (!profile.IsCmyk()) throw Vcl::EInvalidGraphic("its colour profile is not for CMYK pictures");
  return true;
}

TColourTransform::TColourTransform(const TColourProfile& from, std::uint32_t in_layout,
                                   const TColourProfile& to, std::uint32_t out_layout,
                                   TRenderingIntent intent, bool black_point) {
  const cmsUInt32Number flags =
      cmsFLAGS_NOCACHE | (black_point ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
  cmsHTRANSFORM handle = cmsCreateTransform(Of(from), in_layout, Of(to), out_layout,
                                            static_cast<cmsUInt32Number>(intent), flags);
  if (handle == nullptr)
    throw Vcl::EInvalidGraphic("its colour profile is damaged (LittleCMS cannot convert with it)");
  handle_ = std::shared_ptr<void>(handle, [](void* t) { cmsDeleteTransform(t); });
}

void TColourTransform::Run(const void* in, void* out, std::size_t pixels) const {
  cmsDoTransform(static_cast<cmsHTRANSFORM>(handle_.get()), in, out,
                 static_cast<cmsUInt32Number>(pixels));
}

std::shared_ptr<const TColourTransform> CachedTransform(const TColourProfile& from,
                                                        std::uint32_t in_layout,
                                                        const TColourProfile& to,
                                                        std::uint32_t out_layout,
                                                        TRenderingIntent intent, bool black_point) {
  using TKey = std::tuple<std::string, std::uint32_t, std::string, std::uint32_t, int, bool>;
  static std::mutex mutex;
  static std::map<TKey, std::shared_ptr<const TColourTransform>> cache;
  TKey key{from.Key(), in_layout, to.Key(), out_layout, static_cast<int>(intent), black_point};
  std::lock_guard lock(mutex);
  auto& slot = cache[key];
  if (!slot) {
    try {
      slot =
          std::make_shared<TColourTransform>(from, in_layout, to, out_layout, intent, black_point);
    } catch (...) {
      cache.erase(key);
      throw;
    }
  }
  return slot;
}

}  // namespace Tintsep
