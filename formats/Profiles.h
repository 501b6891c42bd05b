#pragma once
// Colour management for tintsep's profile mode, through LittleCMS 2: the pictures' own profiles,
// an output CMYK profile, and transforms over rows of pixels whose layouts are parameters.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Formats.h"

namespace Tintsep {

// ICC rendering intents, numbered as ICC and LittleCMS number them.
enum class TRenderingIntent : int { Perceptual = 0, Relative = 1, Saturation = 2, Absolute = 3 };

// Row layouts, as LittleCMS formatters: a pf24bit bitmap's rows (blue, green, red), a grey
// picture held in such rows (the first of three equal bytes is read), RGB, and four ink bytes.
extern const std::uint32_t kLayoutBgr8;
extern const std::uint32_t kLayoutGreyInBgr8;
extern const std::uint32_t kLayoutRgb8;
extern const std::uint32_t kLayoutCmyk8;
// The same at 16 bits a sample, in this machine's byte order, as TChannelImage holds them.
extern const std::uint32_t kLayoutGrey16;
extern const std::uint32_t kLayoutRgb16;
extern const std::uint32_t kLayoutCmyk16;

// An opened ICC profile; copies share it.
class TColourProfile {
 public:
  // LittleCMS's built-in sRGB.
  static TColourProfile Srgb();
  // Opens an ICC profile from its bytes; raises Vcl::EInvalidGraphic when they are not one, or
  // when a table claims more bytes than the profile holds (before anything is made for it).
  static TColourProfile FromBytes(std::vector<std::uint8_t> bytes);
  // An RGB profile of gamma with sRGB's primaries, or the given white point and primaries (as in
  // TPictureInfo::Chromaticities).
  static TColourProfile FromGamma(double gamma, const std::array<double, 8>* chromaticities);

  bool IsRgb() const;
  bool IsGrey() const;
  bool IsCmyk() const;
  // True for a profile that can be converted to (an output or a colour space profile).
  bool IsOutput() const;
  // The profile's description tag, or "".
  std::string Description() const;
  // The bytes of the profile as it was read (empty for a built profile).
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  // Tells profiles apart for the transform cache.
  const std::string& Key() const { return key_; }
  void* Handle() const { return handle_.get(); }

 private:
  std::shared_ptr<void> handle_;
  std::vector<std::uint8_t> bytes_;
  std::string key_;
};

// Returns the path of a profile: name itself when it names a file, else the first file called
// name found in the system's colour folders (/usr/share/color/icc, ~/.local/share/color/icc,
// /usr/local/share/color/icc, searched through); "" when none.
std::string FindColourProfile(const std::string& name);

// The most bytes a profile file may hold: far beyond any real profile (the largest, device
// links of fine grids, take a few MiB), and little enough to read whole.
constexpr std::uint64_t kMaxProfileBytes = 64u << 20;

// Opens the output CMYK profile at path; raises Vcl::EFOpenError when it cannot be read (missing,
// a folder, not a regular file, which is never waited on, more than kMaxProfileBytes, a read
// error) and Vcl::EInvalidGraphic when it is damaged or not an output CMYK profile, naming path.
TColourProfile LoadCmykProfile(const std::string& path);

// The profile a picture's colours are in: its embedded profile (a grey one only when grey), its
// PNG sRGB chunk or EXIF colour space, its PNG gAMA (and cHRM), else sRGB, and then assumed is
// set. Raises
// Vcl::EInvalidGraphic when the embedded profile is damaged or is not one for the picture's
// colours.
TColourProfile PictureProfile(const TPictureInfo& info, bool grey, bool& assumed);

// The embedded profile of a CMYK picture into profile, returning true; false when it has none.
// Raises Vcl::EInvalidGraphic when the profile is damaged or is not a CMYK one.
bool CmykPictureProfile(const TPictureInfo& info, TColourProfile& profile);

// A LittleCMS transform, made once and shared by every thread (built without LittleCMS's
// one-pixel cache, which would make it unsafe to share).
class TColourTransform {
 public:
  TColourTransform(const TColourProfile& from, std::uint32_t in_layout, const TColourProfile& to,
                   std::uint32_t out_layout, TRenderingIntent intent, bool black_point);
  // Converts pixels from in (in_layout) to out (out_layout). Thread-safe.
  void Run(const void* in, void* out, std::size_t pixels) const;

 private:
  std::shared_ptr<void> handle_;
};

// Transforms kept for the pictures that ask for them again: at most entries of them, and of
// profile bytes (the keys they are found by) at most bytes, but for the one asked for last. The
// least recently asked for goes first; whoever holds one keeps it alive. Thread-safe.
class TTransformCache {
 public:
  TTransformCache(std::size_t entries, std::size_t bytes) : entries_(entries), bytes_(bytes) {}
  // Returns the transform for these profiles, layouts, intent and flags, made when none is kept.
  std::shared_ptr<const TColourTransform> Get(const TColourProfile& from, std::uint32_t in_layout,
                                              const TColourProfile& to, std::uint32_t out_layout,
                                              TRenderingIntent intent, bool black_point);
  // How many transforms are kept, and the bytes of their keys.
  std::size_t Size() const;
  std::size_t Bytes() const;

 private:
  using TKey = std::tuple<std::string, std::uint32_t, std::string, std::uint32_t, int, bool>;
  struct TEntry {
    std::shared_ptr<const TColourTransform> Transform;
    std::list<const TKey*>::iterator Use;
  };
  const std::size_t entries_;
  const std::size_t bytes_;
  mutable std::mutex mutex_;
  std::map<TKey, TEntry> map_;
  std::list<const TKey*> uses_;  // keys in map_, the most recently asked for first
  std::size_t held_ = 0;         // bytes of the keys in map_
};

// Returns the shared transform for these profiles, layouts, intent and flags from the process's
// cache (16 transforms, 64 MiB of profiles), making it when it is not kept. Thread-safe.
std::shared_ptr<const TColourTransform> CachedTransform(const TColourProfile& from,
                                                        std::uint32_t in_layout,
                                                        const TColourProfile& to,
                                                        std::uint32_t out_layout,
                                                        TRenderingIntent intent, bool black_point);

}  // namespace Tintsep
