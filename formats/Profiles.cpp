/*
 * Turns ICC profiles from files, pictures or gamma values into colour transforms that LittleCMS
 * runs. The factories of TColourProfile pair a LittleCMS handle with a key that stands for the
 * profile's content. PictureProfile and CmykPictureProfile choose the source profile of a picture,
 * while FindColourProfile and LoadCmykProfile get a CMYK output profile from disk. CachedTransform
 * compares keys, so that profiles with equal content share one built transform. Profile bytes have
 * to pass the size tests and CheckTables before LittleCMS opens them.
 */
#include "Profiles.h"

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>

#include "internal/ByteCursor.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

const std::uint32_t kLayoutBgr8 = TYPE_BGR_8;
// One byte of grey, then two bytes that LittleCMS skips: a 3-byte BGR pixel takes part with its
// byte 0 alone.
const std::uint32_t kLayoutGreyInBgr8 =
    COLORSPACE_SH(PT_GRAY) | EXTRA_SH(2) | CHANNELS_SH(1) | BYTES_SH(1);
const std::uint32_t kLayoutRgb8 = TYPE_RGB_8;
const std::uint32_t kLayoutCmyk8 = TYPE_CMYK_8;
const std::uint32_t kLayoutGrey16 = TYPE_GRAY_16;
const std::uint32_t kLayoutRgb16 = TYPE_RGB_16;
const std::uint32_t kLayoutCmyk16 = TYPE_CMYK_16;

namespace {

// Copies of a profile share one handle, which is closed when the last of them goes.
std::shared_ptr<void> Own(cmsHPROFILE profile) {
  return std::shared_ptr<void>(profile, [](void* p) { cmsCloseProfile(p); });
}

cmsHPROFILE Of(const TColourProfile& profile) { return static_cast<cmsHPROFILE>(profile.Handle()); }

// "%a" prints the exact double (0.5 gives 0x1p-1), so gammas that differ in their last bit get
// different keys. The longest finite result has 24 characters, which fits text.
std::string Hex(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

// Claims past this are reported as such; products stop growing there, far from overflowing.
constexpr std::uint64_t kClaimLimit = std::uint64_t{1} << 40;

// The cells of a grid of n inputs with points[i] points along each, or more than kClaimLimit.
std::uint64_t GridCells(const std::array<std::uint64_t, 16>& points, unsigned n) {
  std::uint64_t cells = 1;
  // The limit is tested before each multiplication by a byte value, so cells stays below 2^48 and
  // the callers can multiply it by two more byte values within 64 bits.
  for (unsigned i = 0; i < n && i < points.size() && cells <= kClaimLimit; ++i) cells *= points[i];
  return cells;
}

// How many bytes a lut8, lut16, lutAToB or lutBToA tag claims from its start: LittleCMS sizes its
// tables by these counts before it reads them. 0 for another type, or a tag too cut to tell
// (LittleCMS then fails on it before allocating).
std::uint64_t ClaimedTableBytes(std::span<const std::uint8_t> tag) {
  // 52 bytes reach the end of the last fixed field read below, the 16-bit count at 50.
  if (tag.size() < 52) return 0;
  const Vcl::TByteCursor fields(tag, "ICC", Vcl::TByteOrder::Big);
  const unsigned in = fields.U8At(8, "input channels");
  const unsigned out = fields.U8At(9, "output channels");
  const std::span<const std::uint8_t> signature = fields.BytesAt(0, 4, "tag type");
  const std::string_view type(reinterpret_cast<const char*>(signature.data()), signature.size());
  std::array<std::uint64_t, 16> points{};
  if (type == "mft1" || type == "mft2") {
    points.fill(fields.U8At(10, "grid points"));
    const std::uint64_t cells = GridCells(points, in);
    // A 48-byte header, a 256-byte table for each input and output, then the grid. Four inputs,
    // three outputs and 9 points give 48 + 1792 + 6561 * 3 = 21523.
    if (type == "mft1") return 48 + 256 * (in + out) + cells * out;
    const std::uint64_t in_entries = fields.U16At(48, "input table entries");
    const std::uint64_t out_entries = fields.U16At(50, "output table entries");
    // Here the header has 52 bytes and every entry two. Three inputs, four outputs and 255 points
    // make 16581375 cells, so 132651000 bytes for the grid alone.
    return 52 + 2 * (in * in_entries + out * out_entries + cells * out);
  }
  if (type == "mAB " || type == "mBA ") {
    const std::uint64_t clut = fields.U32At(24, "CLUT offset");
    // Offset 0 means that the tag has no CLUT. The 20 bytes are 16 grid counts, one for each
    // possible input, the precision byte and 3 of padding; the values follow them.
    if (clut == 0 || clut + 20 > tag.size()) return 0;
    const std::size_t at = static_cast<std::size_t>(clut);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = fields.U8At(at + i, "grid points");
    return clut + 20 + GridCells(points, in) * out * fields.U8At(at + 16, "CLUT precision");
  }
  return 0;
}

// Raises Vcl::EInvalidGraphic for a table that claims more than the profile holds: LittleCMS
// would allocate all it claims (130 MB for a lut16 of a 255-point grid) before finding it cut.
void CheckTables(std::span<const std::uint8_t> bytes, std::uint64_t declared) {
  // The tags LittleCMS reads: those within the declared size (it opens no more than 100).
  const Vcl::TByteCursor fields(bytes, "ICC", Vcl::TByteOrder::Big);
  // FromBytes has made sure of 132 bytes, the 128-byte header and this count. Whatever the count
  // says, the loop ends at the first 12-byte entry that does not fit whole.
  const std::uint64_t count = std::min<std::uint64_t>(fields.U32At(128, "tag count"), 100);
  for (std::uint64_t i = 0; i < count && 132 + 12 * (i + 1) <= bytes.size(); ++i) {
    const std::size_t entry = 132 + 12 * i;
    const std::uint64_t offset = fields.U32At(entry + 4, "tag offset");
    const std::uint64_t size = fields.U32At(entry + 8, "tag size");
    // The sum is made in 64 bits and cannot wrap. What gets past this line starts inside bytes,
    // because declared is at most bytes.size(); the BytesAt call below depends on it.
    if (size == 0 || offset == 0 || offset + size > declared) continue;
    const std::size_t start = static_cast<std::size_t>(offset);
    // The span runs to the end of the profile, not to the tag's stated size, so a table is
    // measured against the bytes that are there.
    const std::uint64_t claimed =
        ClaimedTableBytes(fields.BytesAt(start, bytes.size() - start, "tag"));
    if (offset + claimed <= bytes.size()) continue;
    const std::span<const std::uint8_t> signature = fields.BytesAt(entry, 4, "tag signature");
    std::string name(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The signature is four arbitrary bytes on their way into a message, so those outside
    // printable ASCII become '?'.
    for (char& c : name)
      if (c < ' ' || c > '~') c = '?';
    throw Vcl::EInvalidGraphic("its colour profile is damaged (its " + name + " table claims " +
                               (claimed > kClaimLimit ? "more than " + std::to_string(kClaimLimit)
                                                      : std::to_string(claimed)) +
                               " bytes, of which the profile holds " +
                               std::to_string(bytes.size() - offset) + ")");
  }
}

// Reads a profile file whole, without waiting on one that is not a regular file nor holding
// more than kMaxProfileBytes; raises Vcl::EFOpenError naming path.
std::vector<std::uint8_t> ReadProfileFile(const std::string& path) {
  return ReadRegularFile(path, kMaxProfileBytes, [&](TFileRefusal why, int error) {
    const std::string reason = why == TFileRefusal::Folder       ? "a folder"
                               : why == TFileRefusal::NotRegular ? "not a regular file"
                               : why == TFileRefusal::Missing    ? "no such file"
                               : why == TFileRefusal::TooBig
                                   ? "more than the " + std::to_string(kMaxProfileBytes) +
                                         " bytes a colour profile may hold"
                                   : std::string(std::strerror(error));
    throw Vcl::EFOpenError(path + ": cannot read the colour profile (" + reason + ")");
  });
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
  // An ICC profile starts with its own size. Bytes beyond that size are accepted, fewer are
  // refused.
  const std::uint32_t declared =
      Vcl::TByteCursor(bytes, "ICC", Vcl::TByteOrder::Big).U32At(0, "profile size");
  if (declared > bytes.size()) {
    throw Vcl::EInvalidGraphic("its colour profile is truncated (" + std::to_string(bytes.size()) +
                               " of " + std::to_string(declared) + " bytes)");
  }
  // Has to come after both size tests, whose results it relies on, and before LittleCMS gets the
  // bytes.
  CheckTables(bytes, declared);
  cmsHPROFILE handle =
      cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (handle == nullptr) throw Vcl::EInvalidGraphic("its colour profile is damaged (not ICC)");
  TColourProfile p;
  p.handle_ = Own(handle);
  // The key is the whole profile and must be copied before bytes is moved from: an empty key would
  // make unlike profiles share a cached transform.
  p.key_.assign(bytes.begin(), bytes.end());
  p.bytes_ = std::move(bytes);
  return p;
}

// chromaticities holds x and y of white, red, green and blue, in that order; null means those of
// sRGB.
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
  // The new profile has its own copies of the curve. It is freed once, though listed three times,
  // and before the null test so that a failure does not leak it.
  cmsFreeToneCurve(curve);
  if (handle == nullptr) throw Vcl::EInvalidGraphic("its gamma and chromaticities cannot be used");
  TColourProfile p;
  p.handle_ = Own(handle);
  // The key holds the values used, so null and sRGB's own numbers give the same one. It cannot
  // equal a key from FromBytes: "gamm" read as a profile size is 1734438253, far more than the
  // text's length, and would be refused as truncated.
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

// text starts out empty, so a profile without a description gives an empty string; a long one is
// cut to 255 characters.
std::string TColourProfile::Description() const {
  char text[256] = "";
  cmsGetProfileInfoASCII(Of(*this), cmsInfoDescription, "en", "US", text, sizeof text);
  return text;
}

// Returns an empty string when no folder has the file. The folders are searched in the order they
// are added, subfolders included; between files of the same name in one tree, directory order
// decides.
std::string FindColourProfile(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A name with a slash counts as a path and comes back even if nothing is there, which leaves the
  // failure to whoever opens it. A file in the working directory goes before the installed ones.
  if (name.find('/') != std::string::npos || fs::is_regular_file(name, error)) return name;
  std::vector<fs::path> folders = {"/usr/share/color/icc"};
  if (const char* home = std::getenv("HOME"); home && *home)
    folders.push_back(fs::path(home) / ".local/share/color/icc");
  folders.emplace_back("/usr/local/share/color/icc");
  for (const fs::path& folder : folders) {
    // With the error_code overloads a missing folder does not throw: the walk is over at once and
    // the next folder gets its turn.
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
  std::vector<std::uint8_t> bytes = ReadProfileFile(path);
  TColourProfile profile;
  try {
    profile = TColourProfile::FromBytes(std::move(bytes));
  } catch (const Vcl::EInvalidGraphic& e) {
    const std::string_view message = e.what();
    // "its colour profile is truncated" becomes "x.icc: colour profile is truncated", since here
    // the message is about a file and not a picture.
    throw Vcl::EInvalidGraphic(path + ": " +
                               std::string(message.substr(message.starts_with("its ") ? 4 : 0)));
  }
  if (!profile.IsCmyk() || !profile.IsOutput())
    throw Vcl::EInvalidGraphic(path + ": not an output CMYK colour profile");
  return profile;
}

namespace {

// Taking a profile that cannot be read as none would convert from sRGB without a word.
void CheckReadable(const TPictureInfo& info) {
  if (!info.ProfileDamage.empty())
    throw Vcl::EInvalidGraphic("its colour profile is damaged (" + info.ProfileDamage + ")");
}

}  // namespace

// An embedded profile comes first, then a gamma, then sRGB. Chromaticities without a gamma are not
// used. assumed becomes true just when the picture has none of these and is not marked as sRGB
// either.
TColourProfile PictureProfile(const TPictureInfo& info, bool grey, bool& assumed) {
  assumed = false;
  CheckReadable(info);
  if (!info.Profile.empty()) {
    TColourProfile profile = TColourProfile::FromBytes(info.Profile);
    // The reverse, an RGB profile on a grey picture, is let through, so the caller has to look at
    // the returned profile's kind before it picks a layout.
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

// Returns false and leaves profile as it was when the picture brings none.
bool CmykPictureProfile(const TPictureInfo& info, TColourProfile& profile) {
  CheckReadable(info);
  if (info.Profile.empty()) return false;
  profile = TColourProfile::FromBytes(info.Profile);
  if (!profile.IsCmyk()) throw Vcl::EInvalidGraphic("its colour profile is not for CMYK pictures");
  return true;
}

TColourTransform::TColourTransform(const TColourProfile& from, std::uint32_t in_layout,
                                   const TColourProfile& to, std::uint32_t out_layout,
                                   TRenderingIntent intent, bool black_point) {
  // Transforms from the cache are shared, and LittleCMS wants its one-pixel cache off when several
  // threads run the same transform.
  const cmsUInt32Number flags =
      cmsFLAGS_NOCACHE | (black_point ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
  // The finished transform does not need the profiles any more, so no reference to from or to is
  // kept.
  cmsHTRANSFORM handle = cmsCreateTransform(Of(from), in_layout, Of(to), out_layout,
                                            static_cast<cmsUInt32Number>(intent), flags);
  if (handle == nullptr)
    throw Vcl::EInvalidGraphic("its colour profile is damaged (LittleCMS cannot convert with it)");
  handle_ = std::shared_ptr<void>(handle, [](void* t) { cmsDeleteTransform(t); });
}

// pixels counts pixels, not bytes, and has to fit in 32 bits; both buffers must follow the layouts
// given to the constructor.
void TColourTransform::Run(const void* in, void* out, std::size_t pixels) const {
  cmsDoTransform(static_cast<cmsHTRANSFORM>(handle_.get()), in, out,
                 static_cast<cmsUInt32Number>(pixels));
}

std::shared_ptr<const TColourTransform> TTransformCache::Get(
    const TColourProfile& from, std::uint32_t in_layout, const TColourProfile& to,
    std::uint32_t out_layout, TRenderingIntent intent, bool black_point) {
  TKey key{from.Key(), in_layout, to.Key(), out_layout, static_cast<int>(intent), black_point};
  // Held while a transform is built as well, so a second thread that asks for the same one waits
  // and then finds it instead of building another.
  std::lock_guard lock(mutex_);
  if (const auto found = map_.find(key); found != map_.end()) {
    // splice relinks the node at the front without copying it, so the iterator kept in Use stays
    // valid.
    uses_.splice(uses_.begin(), uses_, found->second.Use);
    return found->second.Transform;
  }
  // Built before anything is stored: if the constructor throws, the map, the list and held_ are
  // unchanged.
  auto transform = std::make_shared<const TColourTransform>(from, in_layout, to, out_layout, intent,
                                                            black_point);
  // Taken before the key is moved into the map. It counts the profiles' keys, not the memory of
  // the transform itself.
  const std::size_t bytes = std::get<0>(key).size() + std::get<2>(key).size();
  const auto [it, inserted] = map_.emplace(std::move(key), TEntry{transform, {}});
  // The list points at the key inside the map, which therefore must not move while other entries
  // come and go.
  uses_.push_front(&it->first);
  it->second.Use = uses_.begin();
  held_ += bytes;
  // The newest entry stays even if it alone exceeds bytes_. With limits of 16 entries and 64 MiB,
  // eight entries of 8 MiB stay and a ninth pushes out the one unused for longest.
  while (uses_.size() > 1 && (uses_.size() > entries_ || held_ > bytes_)) {
    const auto oldest = map_.find(*uses_.back());
    held_ -= std::get<0>(oldest->first).size() + std::get<2>(oldest->first).size();
    // The pointer goes before the map entry that owns the key it points at. A caller that still
    // holds the erased transform keeps it alive through its shared_ptr.
    uses_.pop_back();
    map_.erase(oldest);
  }
  return transform;
}

std::size_t TTransformCache::Size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

std::size_t TTransformCache::Bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::shared_ptr<const TColourTransform> CachedTransform(const TColourProfile& from,
                                                        std::uint32_t in_layout,
                                                        const TColourProfile& to,
                                                        std::uint32_t out_layout,
                                                        TRenderingIntent intent, bool black_point) {
  // A batch meets a few profiles again and again; one of pictures that each bring their own must
  // not keep them all.
  static TTransformCache cache(16, 64u << 20);
  // One cache serves the whole process. The profiles' bytes are part of the lookup, so a picture
  // that embeds the same profile as an earlier one finds its transform.
  return cache.Get(from, in_layout, to, out_layout, intent, black_point);
}

}  // namespace Tintsep
