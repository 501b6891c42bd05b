/*
 * Builds small PNG, JPEG and TIFF pictures in memory or through ImageMagick, reads stored samples
 * beside them, and checks what the profile code makes of each. Picture bytes go through InfoOf
 * into ReadPictureInfo, and the resulting info goes to PictureProfile, whose answer is compared
 * with the profile, gamma or error the case expects. The error cases carry on into
 * CachedTransform, so that damage is caught at whichever stage reports it. The last test drives
 * caches of its own instead of the process's, so its counts do not depend on earlier tests.
 * Running it takes the convert program and the system's Ghostscript profiles.
 */
#include "Profiles.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "vcl/Streams.h"

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

const fs::path kIcc = "/usr/share/color/icc/ghostscript";
// The macro must expand to a string literal, since it is joined to the path by literal
// concatenation.
const fs::path kProfiles = TINTSEP_SOURCE_DIR "/testdata/profiles";
const fs::path kOwn = TINTSEP_SOURCE_DIR "/testdata/formats";

using TBytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so a test that depends on a
// sample has to check for emptiness itself.
TBytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const TBytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Overwrites four bytes in place, most significant first as PNG stores numbers; out must already
// reach at + 4.
void Put32(TBytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The 12 extra bytes are the length, the type and the CRC, four each. The type must be four
// characters long, as the data is copied in right behind it at offset 8.
TBytes Chunk(const std::string& type, const TBytes& data) {
  TBytes out(12 + data.size());
  Put32(out, 0, static_cast<std::uint32_t>(data.size()));
  std::copy(type.begin(), type.end(), out.begin() + 4);
  std::copy(data.begin(), data.end(), out.begin() + 8);
  // The CRC covers the type and the data but not the length field, so it starts at offset 4 and
  // can only be taken once both are in place.
  Put32(out, 8 + data.size(),
        static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()))));
  return out;
}

TBytes Packed(const TBytes& bytes) {
  // compressBound gives the worst case to allocate; compress then puts the real length into size,
  // and the resize below drops the unused tail, which would otherwise end up inside the chunk.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  TBytes out(size);
  compress(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()));
  out.resize(size);
  return out;
}

TBytes IccpChunk(const TBytes& profile) {
  // An iCCP chunk opens with a profile name, here ICC, its terminating zero and a zero for the
  // deflate method; the zlib stream follows.
  TBytes data = {'I', 'C', 'C', 0, 0};
  const TBytes packed = Packed(profile);
  data.insert(data.end(), packed.begin(), packed.end());
  return Chunk("iCCP", data);
}

// A small RGB (or grey) PNG with these chunks after its header.
TBytes Png(const std::vector<TBytes>& chunks, bool grey = false) {
  Vcl::TBitmap bitmap;
  bitmap.SetPixelFormat(Vcl::pf24bit);
  bitmap.SetSize(3, 2);
  Vcl::TMemoryStream stream;
  if (grey)
    WritePlatePng(bitmap, stream);
  else
    WriteRgbPng(bitmap, stream);
  TBytes png = stream.GetBytes();
  // Every chunk goes in at offset 33, just past the 8 byte signature and the 25 byte IHDR chunk
  // (12 + 13). Walking backwards leaves them in the order given, since each insertion pushes the
  // earlier ones along.
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it)
    png.insert(png.begin() + 33, it->begin(), it->end());
  return png;
}

// A JPEG with profile in APP2 segments of at most part bytes each.
TBytes Jpeg(const fs::path& dir, const TBytes& profile, std::size_t part) {
  const fs::path file = dir / "plain.jpg";
  // The -strip option leaves no metadata in the picture, so the segments added below are its only
  // profile. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(std::system(("convert -size 4x4 xc:orange -strip " + file.string()).c_str()), 0);
  TBytes jpeg = Read(file);
  TBytes segments;
  // Rounds up: 450 bytes in parts of 200 give (450 + 199) / 200 = 3 segments, the last of 50
  // bytes. An empty profile with a part of 1 gives none. The count is stored in one byte, so it
  // must stay within 255.
  const std::size_t count = (profile.size() + part - 1) / part;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * part, end = std::min(profile.size(), begin + part);
    // A JPEG segment length counts its own two bytes, the 12 byte tag, the number and count bytes
    // and the data, but not the FF E2 marker. 200 bytes of profile give 216, and the sum must fit
    // 16 bits.
    const std::size_t length = 2 + 12 + 2 + (end - begin);
    segments.insert(segments.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)});
    // The explicit length of 12 takes in the literal's closing zero, which is part of the tag.
    for (const char c : std::string("ICC_PROFILE", 12))
      segments.push_back(static_cast<std::uint8_t>(c));
    // Segments are numbered from 1, so the last one's number equals the count.
    segments.push_back(static_cast<std::uint8_t>(i + 1));
    segments.push_back(static_cast<std::uint8_t>(count));
    segments.insert(segments.end(), profile.begin() + begin, profile.begin() + end);
  }
  // Offset 2 is just behind the start-of-image marker, ahead of the other segments.
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

// A JPEG whose EXIF block says its colour space is sRGB.
TBytes JpegExifSrgb(const fs::path& dir) {
  // An empty profile yields no APP2 segments, so this is a plain JPEG.
  TBytes jpeg = Jpeg(dir, {}, 1);
  // "II", 42, IFD0 at 8 holding the EXIF IFD's offset (26), which holds ColorSpace SHORT 1 = 1.
  const TBytes exif = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x69,
                       0x87, 4,    0,   1,   0, 0, 0,   26,  0,  0, 0, 0, 0, 0, 0, 1, 0,
                       0x01, 0xA0, 3,   0,   1, 0, 0,   0,   1,  0, 0, 0, 0, 0, 0, 0};
  // The block is 50 bytes, so the length is 52 with its own two bytes and fits the low byte; a
  // block of more than 253 bytes would need the high byte too.
  TBytes segment = {0xFF, 0xE1, 0, static_cast<std::uint8_t>(exif.size() + 2)};
  segment.insert(segment.end(), exif.begin(), exif.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

TPictureInfo InfoOf(const TBytes& bytes) {
  Vcl::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // Writing leaves the position at the end, so the stream is rewound for the reader to start at
  // the first byte.
  stream.SetPosition(0);
  return ReadPictureInfo(stream);
}

// GoogleTest makes a new fixture for each test, so no test sees files another one wrote.
class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = "/tmp/tintsep-profiles.XXXXXX";
    // mkdtemp replaces the X characters inside name itself, which is why the path is copied only
    // afterwards.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Each way a picture declares its colours gives the profile the peers read from it.
TEST_F(ProfilesTest, PicturesGiveTheProfileTheyDeclare) {
  const TBytes a98 = Read(kIcc / "a98.icc");
  const TBytes grey = Read(kIcc / "sgray.icc");
  const TBytes wide = Read(kOwn / "wide.icc");
  ASSERT_FALSE(a98.empty());
  ASSERT_FALSE(wide.empty());
  const fs::path tiff = dir_ / "tagged.tif";
  ASSERT_EQ(std::system(("convert -size 4x4 xc:orange -profile " + (kIcc / "a98.icc").string() +
                         " " + tiff.string())
                            .c_str()),
            0);
  // The bytes are 55555, that is 0.55555, whose inverse is 1.80002; the comparison below therefore
  // allows a tolerance.
  const TBytes gamma18 = {0, 0, 0xD9, 0x03};  // 1/1.8 in units of 100000
  TBytes chrm(32);
  // White point, red, green and blue, each as x then y in units of 1/100000, in the order cHRM
  // stores them.
  const std::uint32_t xy[] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  for (std::size_t i = 0; i < 8; ++i) Put32(chrm, 4 * i, xy[i]);
  // Checks after the loop pick cases by index (2 and 4), so a new case belongs at the end or those
  // indices must move with it.
  struct TCase {
    const char* Name;
    TBytes File;
    bool Grey;
    TBytes Profile;  // the embedded profile expected
    double Gamma;    // else the gamma expected, 0 for none
    bool Assumed;    // sRGB taken for want of any
  } cases[] = {
      {"PNG iCCP", Png({IccpChunk(a98)}), false, a98, 0, false},
      {"PNG grey iCCP", Png({IccpChunk(grey)}, true), true, grey, 0, false},
      {"PNG sRGB chunk", Png({Chunk("sRGB", {0}), Chunk("gAMA", gamma18)}), false, {}, 0, false},
      {"PNG gAMA only", Png({Chunk("gAMA", gamma18)}), false, {}, 1.8, false},
      {"PNG gAMA and cHRM",
       Png({Chunk("gAMA", gamma18), Chunk("cHRM", chrm)}),
       false,
       {},
       1.8,
       false},
      {"JPEG APP2 in three segments", Jpeg(dir_, a98, 200), false, a98, 0, false},
      {"JPEG APP2 stored 1, 3, 2, 4", Read(kOwn / "profile-reordered.jpg"), false, wide, 0, false},
      {"lossless WebP ICCP", Read(kOwn / "profile-lossless.webp"), false, wide, 0, false},
      {"lossy WebP ICCP", Read(kOwn / "profile-lossy.webp"), false, wide, 0, false},
      {"TIFF tag", Read(tiff), false, a98, 0, false},
      {"JPEG EXIF colour space sRGB", JpegExifSrgb(dir_), false, {}, 0, false},
      {"none", Png({}), false, {}, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPictureInfo info = InfoOf(c.File);
    EXPECT_EQ(info.Profile, c.Profile);
    if (c.Gamma > 0) {
      ASSERT_TRUE(info.Gamma);
      EXPECT_NEAR(*info.Gamma, c.Gamma, 0.01);
    } else {
      // This covers the sRGB chunk case too: its file does hold a gAMA chunk, which the reader
      // must not report.
      EXPECT_FALSE(info.Gamma);
    }
    bool assumed = false;
    const TColourProfile profile = PictureProfile(info, c.Grey, assumed);
    EXPECT_EQ(assumed, c.Assumed);
    EXPECT_EQ(profile.IsGrey(), c.Grey);
    if (!c.Profile.empty()) {
      EXPECT_EQ(profile.Description(), TColourProfile::FromBytes(c.Profile).Description());
    }
  }
  // The sRGB chunk wins over the gamma beside it, and cHRM is kept only with gAMA.
  EXPECT_FALSE(InfoOf(cases[2].File).Chromaticities);
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(InfoOf(cases[4].File).Chromaticities);
  // Index 2 is the red x: 64000 / 100000 = 0.64.
  EXPECT_DOUBLE_EQ((*InfoOf(cases[4].File).Chromaticities)[2], 0.64);
}

// A damaged, truncated or unsuitable profile is a clear error, never a crash; so is an output
// profile that is not CMYK, named by its file.
TEST_F(ProfilesTest, UnusableProfilesAreClearErrors) {
  TBytes a98 = Read(kIcc / "a98.icc");
  TBytes garbage = a98;
  // The 128 byte header stays intact, so the damage starts at the tag count. Its bytes become 80
  // 87 8E 95 in hex, a count of over two thousand million tags.
  for (std::size_t i = 128; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7);
  const struct {
    const char* Name;
    TBytes File;
    bool Grey;
    // A piece of the message that must appear in it, so a case fails when the profile is refused
    // for some other reason.
    const char* Says;
  } cases[] = {
      {"truncated", Png({IccpChunk(TBytes(a98.begin(), a98.begin() + 300))}), false, "truncated"},
      {"shorter than a header", Png({IccpChunk(TBytes(a98.begin(), a98.begin() + 40))}), false,
       "truncated"},
      {"garbage tags", Png({IccpChunk(garbage)}), false, "damaged"},
      {"grey profile on colour", Png({IccpChunk(Read(kIcc / "sgray.icc"))}), false, "for grey"},
      {"CMYK profile on RGB", Png({IccpChunk(Read(kIcc / "ps_cmyk.icc"))}), false, "not for RGB"},
      // Refused before LittleCMS allocates the 130 MB they claim.
      {"lut16 grid past the end", Png({IccpChunk(Read(kProfiles / "lut16-grid.icc"))}), false,
       "damaged (its B2A0 table claims 132651080 bytes, of which the profile holds 316)"},
      {"mBA grid past the end", Png({IccpChunk(Read(kProfiles / "mba-grid.icc"))}), false,
       "damaged (its B2A0 table claims 132651052 bytes, of which the profile holds 116)"},
      {"iCCP that does not inflate", Read(kOwn / "iccp-not-deflate.png"), false,
       "damaged (the iCCP chunk does not inflate)"},
      {"iCCP without its profile", Png({Chunk("iCCP", {'I', 'C', 'C', 0})}), false,
       "damaged (the iCCP chunk holds no profile)"},
      {"JPEG segment 3 of 4 missing", Read(kOwn / "profile-missing.jpg"), false,
       "damaged (the JPEG ICC_PROFILE segments do not join"},
      {"JPEG segment 3 of 4 twice", Read(kOwn / "profile-repeated.jpg"), false,
       "damaged (the JPEG ICC_PROFILE segments do not join"},
      {"WebP ICCP claiming 60 MB in 102 bytes", Read(kOwn / "iccp-cut.webp"), false,
       "damaged (the WebP ICCP chunk is cut short: 60000000 bytes claimed, 64 in the file)"},
      {"TIFF tag past the end", Read(kOwn / "profile-past-end.tif"), false,
       "its colour profile is damaged (560 bytes at offset 65536, past the end of the file)"},
  };
  // Loaded outside the try block, so that a failure here is not mistaken for the error a case
  // expects.
  const TColourProfile cmyk = LoadCmykProfile((kIcc / "ps_cmyk.icc").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      bool assumed = false;
      const TColourProfile source = PictureProfile(InfoOf(c.File), c.Grey, assumed);
      // Reading, opening and building the transform all sit in the try block, so a case passes
      // whichever of them raises the error.
      CachedTransform(source, kLayoutBgr8, cmyk, kLayoutCmyk8, TRenderingIntent::Perceptual, false);
      ADD_FAILURE() << "no error";
    } catch (const Vcl::EInvalidGraphic& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
    }
  }
  // A CMYK picture's profile that cannot be read is not taken as none.
  TColourProfile unread;
  EXPECT_THROW(CmykPictureProfile(InfoOf(Read(kOwn / "profile-missing.jpg")), unread),
               Vcl::EInvalidGraphic);
  const fs::path cut = dir_ / "cut.icc";
  Write(cut, TBytes(a98.begin(), a98.begin() + 200));
  // In turn: a sound profile that is RGB and not CMYK, one cut off after 200 bytes, a file that
  // does not exist, and a folder.
  for (const fs::path& path : {kIcc / "a98.icc", cut, dir_ / "missing.icc", dir_}) {
    SCOPED_TRACE(path);
    // The inner handler checks that the message names the path, then throws again so that
    // EXPECT_THROW still sees the exception. The base class is expected because unreadable files
    // and unsuitable profiles raise different types.
    EXPECT_THROW(
        try { LoadCmykProfile(path.string()); } catch (const Vcl::Exception& e) {
          EXPECT_NE(std::string(e.what()).find(path.string() + ": "), std::string::npos)
              << e.what();
          throw;
        },
        Vcl::Exception);
  }
  // The file lies in a subfolder of the colour folder, so finding it by its bare name needs the
  // search to descend.
  EXPECT_EQ(FindColourProfile("ps_cmyk.icc"), (kIcc / "ps_cmyk.icc").string());
  EXPECT_EQ(FindColourProfile("no-such-profile.icc"), "");
}

// The cache keeps the transforms asked for most recently, within its count and its bytes of
// profiles, but always the last one asked for; one it let go lives on with whoever holds it.
TEST_F(ProfilesTest, TransformCacheKeepsTheMostRecentWithinItsBounds) {
  const TColourProfile cmyk = LoadCmykProfile((kIcc / "ps_cmyk.icc").string());
  const TBytes a98 = Read(kIcc / "a98.icc");
  // Profiles told apart by bytes past their declared size: keys of a98's size plus extra.
  const auto padded = [&](std::size_t extra) {
    TBytes bytes = a98;
    // The length alone makes each key differ; the fill value is extra cut to one byte and may
    // repeat for large values.
    bytes.resize(a98.size() + extra, static_cast<std::uint8_t>(extra));
    return TColourProfile::FromBytes(bytes);
  };
  // Everything but the source profile is fixed, so that profile alone decides whether a request
  // finds a kept transform.
  const auto get = [&](TTransformCache& cache, const TColourProfile& from) {
    return cache.Get(from, kLayoutRgb8, cmyk, kLayoutCmyk8, TRenderingIntent::Perceptual, false);
  };
  // What one entry counts for before its padding: the bytes of both profiles' keys.
  const std::size_t key = cmyk.Key().size() + a98.size();
  {
    SCOPED_TRACE("by count");
    // A bound of 1 GiB on the bytes leaves the count of three as the only limit in play.
    TTransformCache cache(3, std::size_t{1} << 30);
    const TColourProfile a = padded(1), b = padded(2), c = padded(3), d = padded(4);
    // Held to the end of the block, so its address cannot be reused and comparing pointers with it
    // stays meaningful.
    const auto first = get(cache, a);
    get(cache, b);
    get(cache, c);
    EXPECT_EQ(get(cache, a), first);  // kept, and now the most recent
    get(cache, d);                    // b, the least recent, goes
    EXPECT_EQ(cache.Size(), 3u);
    // a, c and d remain, with paddings of 1, 3 and 4; b's 2 must have been taken off when it went.
    EXPECT_EQ(cache.Bytes(), 3 * key + 1 + 3 + 4);
    EXPECT_EQ(get(cache, a), first);
    // A weak pointer watches b's transform without keeping it alive, so only the cache decides how
    // long it lives.
    const std::weak_ptr<const TColourTransform> old_b = get(cache, b);  // made again; c goes
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_FALSE(old_b.expired());
    get(cache, c);
    get(cache, d);
    // From b, a, d, asking for c drops d, asking for d drops a, and asking for a drops b. So a is
    // made afresh, and b's transform, which nobody else holds, is gone.
    EXPECT_NE(get(cache, a), first);
    EXPECT_TRUE(old_b.expired());
    // The one let go still converts for its holder.
    const std::uint8_t white[3] = {255, 255, 255};
    // Starts at ones so that the zero sum below proves Run wrote the pixel; white takes no ink.
    std::uint8_t ink[4] = {1, 1, 1, 1};
    first->Run(white, ink, 1);
    EXPECT_EQ(ink[0] + ink[1] + ink[2] + ink[3], 0);
  }
  {
    SCOPED_TRACE("by bytes");
    // Two entries fit only if their paddings add up to 20 or less. Already 10 and 20 make 30, so
    // each request pushes out the one before.
    TTransformCache cache(16, 2 * key + 20);
    for (std::size_t i = 1; i <= 5; ++i) {
      get(cache, padded(i * 10));
      EXPECT_LE(cache.Bytes(), 2 * key + 20);
    }
    EXPECT_EQ(cache.Size(), 1u);  // 40 and 50 do not fit together
    EXPECT_EQ(cache.Bytes(), key + 50);
    // One bigger than the bound alone is kept, so that a batch sharing it makes it once.
    const TColourProfile big = padded(3 * key);
    // This entry counts 4 * key bytes, about twice the bound, so it displaces the other one and
    // stays only because it was asked for last.
    const auto made = get(cache, big);
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(get(cache, big), made);
  }
}

}  // namespace
}  // namespace Tintsep
