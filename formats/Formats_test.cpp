/*
 * Checks the picture readers, the metadata reader and the PNG and TIFF writers, largely against
 * independent programs: ImageMagick, libwebp's tools, libtiff and zlib. Pictures come from the PNG
 * suite, from testdata and from a scratch folder that shell commands fill on first use; a loaded
 * picture is flattened to 8-bit RGB bytes and compared with what the outside tool gives. Writer
 * cases make repeatable random plates, write them to memory streams and load them back through the
 * same readers. FormatsTest registers the readers before its first case runs, so a case that loads
 * a picture has to belong to that fixture. Some cases change settings that outlive them (the pixel
 * limit, the PNG route's threshold, the thread starter) and put them back at the end.
 */
#include "Formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Channels.h"
#include "Parallel.h"
#include "ScratchFolder.h"
#include "internal/Exif.h"
#include "internal/Png.h"
#include "internal/Support.h"
#include "internal/Tiff.h"
#include "vcl/SysUtils.h"

namespace Tintsep {
namespace {

using ::testing::HasSubstr;

// TINTSEP_SUITES has to be defined by the build as a string literal, because it is joined to the
// next literal at compile time. The folder names end in a slash, so a file name is simply
// appended.
const std::string kSuite = TINTSEP_SUITES "/pngsuite/";
const std::string kOwn = TINTSEP_SOURCE_DIR "/testdata/formats/";

class FormatsTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first case of the fixture. No fallback handler is
  // given, so a note from a load outside a TScopedNotes goes nowhere.
  static void SetUpTestSuite() { RegisterPictureFormats(); }
};

// Returns the output of a shell command.
std::vector<std::uint8_t> RunCommand(const std::string& command) {
  std::vector<std::uint8_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  // A shell that cannot be started gives the same empty result as a command that prints nothing.
  // Comparisons with pixels then fail on the size.
  if (!pipe) return out;
  std::uint8_t buffer[65536];
  // fread returns fewer bytes than the buffer holds at the end of the output, so only the n bytes
  // read are appended; the loop ends when nothing more comes.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.insert(out.end(), buffer, buffer + n);
  }
  // pclose waits for the command to end, so the files that it writes are complete when the caller
  // goes on. Its exit status is not passed on.
  pclose(pipe);
  return out;
}

// Returns the folder (ending in /) of small GIF and WebP pictures made once by ImageMagick and
// libwebp's tools, each also cut short as cut-NAME, and two damaged.
const std::string& Made() {
  // A local static is set up on the first call only, even with several threads, so the tools run
  // once per process and later calls just return the path. A case that needs none of these
  // pictures does not pay for them.
  static const std::string folder = [] {
    const std::string path = Testing::Scratch("made");
    // create_directory returns false when the folder is already there, so the commands run only in
    // a folder that is new.
    if (!std::filesystem::create_directory(path)) return std::string();
    // The commands are chained with &&, so the first failure stops the rest. Cropping without
    // resetting the page keeps the 40 x 30 screen around a 20 x 10 frame, which the part files are
    // for. The cut files keep two thirds of the bytes, rounded down: 1000 bytes become 666. That
    // loop runs before damaged.gif and damaged.webp exist, so they get no cut copy. The dd calls
    // use notrunc to overwrite 24 bytes in place and keep the rest of the file.
    RunCommand(
        "cd '" + path +
        "' && convert -size 40x30 gradient:red-blue -colors 8 eight.gif"
        " && convert -size 40x30 pattern:gray50 two.gif"
        " && convert -size 40x30 xc: -seed 3 +noise Random noise.png"
        " && convert noise.png -colors 256 noise.gif"
        " && convert noise.gif -interlace GIF interlaced.gif"
        " && convert -size 40x30 xc:none -fill red -draw 'circle 20 15 20 5' circle.png"
        " && convert circle.png -colors 4 transparent.gif"
        " && convert noise.gif -crop 20x10+5+5 part.gif && convert eight.gif -crop 20x10+5+5 "
        "part8.gif && convert -delay 10 eight.gif two.gif noise.gif frames.gif"
        " && cwebp -quiet -lossless noise.png -o lossless.webp"
        " && cwebp -quiet -q 80 noise.png -o lossy.webp"
        " && cwebp -quiet -lossless circle.png -o alpha.webp"
        " && cwebp -quiet -q 70 circle.png -o alpha-lossy.webp"
        " && img2webp -loop 0 noise.png -d 100 circle.png -o frames.webp >/dev/null 2>&1"
        " && convert -size 20x10 xc:blue blue.png && cwebp -quiet -lossless blue.png -o blue.webp"
        " && webpmux -frame blue.webp +100+6+4 -frame lossless.webp +100 -o offset.webp >/dev/null "
        "2>&1"
        " && for f in *.gif *.webp; do head -c $(($(stat -c %s $f) * 2 / 3)) $f > cut-$f; done"
        // Bytes of the image data overwritten: a GIF's codes out of range, a bad lossless stream.
        " && cp noise.gif damaged.gif && cp lossless.webp damaged.webp"
        " && head -c 24 /dev/zero | tr '\\0' '\\377' > ff"
        " && dd if=ff of=damaged.gif bs=1 seek=900 conv=notrunc 2>/dev/null"
        " && dd if=ff of=damaged.webp bs=1 seek=40 conv=notrunc 2>/dev/null");
    return path + "/";
  }();
  return folder;
}

// Returns ImageMagick's reading of a file, laid on white, as 8-bit RGB. NOTE: ImageMagick takes a
// PNG's gAMA of 1.0 as linear light and converts it; relabelling the colours as sRGB keeps the
// stored values, which is what tintsep separates.
std::vector<std::uint8_t> MagickRgb(const std::string& path) {
  // "[0]" picks the first frame or page, as the readers do, and "rgb:-" writes bare samples
  // without a header, three bytes a pixel, so the result compares directly with BitmapRgb. When
  // convert fails the result is empty, and MaxDifference then reports 256.
  return RunCommand(
      "convert '" + path +
      "[0]' -set colorspace sRGB -background white -flatten -depth 8 rgb:- 2>/dev/null");
}

// Returns the bitmap's pixels as 8-bit RGB, through its colour table where it has one.
std::vector<std::uint8_t> BitmapRgb(const Vcl::TBitmap& b) {
  std::vector<std::uint8_t> out;
  const auto palette = b.GetPalette();
  const int bits = b.GetBitsPerPixel();
  for (int y = 0; y < b.GetHeight(); ++y) {
    const std::uint8_t* row = b.GetScanline(y);
    for (int x = 0; x < b.GetWidth(); ++x) {
      if (bits == 24) {
        // A 24-bit row holds blue, green, red; the order is turned round to match ImageMagick's.
        out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
        continue;
      }
      // Packed pixels start at the high end of a byte. With 4 bits, x = 2 is the high half of
      // row[1] and x = 3 its low half. With 1 bit, x = 10 is bit 5 of row[1], as 7 - 10 % 8 = 5.
      const unsigned i = bits == 8   ? row[x]
                         : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                     : (row[x / 8] >> (7 - x % 8)) & 1;
      out.insert(out.end(), {palette[i].Red, palette[i].Green, palette[i].Blue});
    }
  }
  return out;
}

// What a load gave, detached from the picture so that it outlives it. Load fills every field;
// LoadBytes fills only Format and Rgb, so its Notes are empty and its sizes 0 whatever the picture
// was.
struct TLoaded {
  Vcl::TPixelFormat Format = Vcl::pfDevice;
  std::vector<std::uint8_t> Rgb;
  std::vector<std::string> Notes;
  std::int32_t Width = 0, Height = 0;
};

TLoaded Load(const std::string& path) {
  TLoaded loaded;
  // The scope has to exist before the load, as notes are given while the file is read, and it
  // catches those of this thread only. An exception from the load passes through to the caller.
  TScopedNotes notes([&](const std::string& note) { loaded.Notes.push_back(note); });
  Vcl::TPicture picture;
  picture.LoadFromFile(path);
  const Vcl::TBitmap& b = *picture.GetBitmap();
  loaded.Format = b.GetPixelFormat();
  loaded.Width = b.GetWidth();
  loaded.Height = b.GetHeight();
  loaded.Rgb = BitmapRgb(b);
  return loaded;
}

// Returns the largest difference between two samples at the same place: {10, 200} and {12, 199}
// give 2. Different sizes give 256, one more than two bytes can differ by, so no tolerance used
// here lets them pass.
int MaxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// These texts are compared whole, so a change of a reader's wording has to be repeated here.
const std::string kTransparency = "transparency laid on white paper";
const std::string kReduced = "16-bit channels reduced to 8 bits";
const std::string kFrames2 = "first of 2 frames; the others are not separated";
const std::string kFrames3 = "first of 3 frames; the others are not separated";

// One file and what its load has to give. Notes are compared whole and in order, so an empty list
// means that the reader must stay silent, and a transparent 16-bit picture must name its
// transparency before the reduction.
struct TReadCase {
  std::string Path;
  Vcl::TPixelFormat Format;
  std::vector<std::string> Notes;
  // Against ImageMagick, which truncates 16-bit values to 8 bits where tintsep rounds, and rounds
  // twice when it lays transparency on white.
  int Tolerance;
};

// Runs one file of each kind through the readers and checks format, notes and pixels together. A
// tolerance of 1 covers the rounding of 16-bit samples: 0x12FF is 4863, and 4863 * 255 / 65535 =
// 18.9 rounds to 19, where cutting it to its high byte gives 18. Files whose samples are stored
// exactly have tolerance 0.
TEST_F(FormatsTest, ReadsLikeImageMagick) {
  const std::vector<TReadCase> cases = {
      {kSuite + "basn0g01.png", Vcl::pf8bit, {}, 0},
      {kSuite + "basn0g02.png", Vcl::pf8bit, {}, 0},
      {kSuite + "basn0g04.png", Vcl::pf8bit, {}, 0},
      {kSuite + "basn0g08.png", Vcl::pf8bit, {}, 0},
      {kSuite + "basn0g16.png", Vcl::pf8bit, {kReduced}, 1},
      {kSuite + "basn2c08.png", Vcl::pf24bit, {}, 0},
      {kSuite + "basn2c16.png", Vcl::pf24bit, {kReduced}, 1},
      {kSuite + "basn3p01.png", Vcl::pf1bit, {}, 0},
      {kSuite + "basn3p02.png", Vcl::pf4bit, {}, 0},
      {kSuite + "basn3p04.png", Vcl::pf4bit, {}, 0},
      {kSuite + "basn3p08.png", Vcl::pf8bit, {}, 0},
      {kSuite + "basn4a08.png", Vcl::pf8bit, {kTransparency}, 1},
      {kSuite + "basn4a16.png", Vcl::pf8bit, {kTransparency, kReduced}, 1},
      {kSuite + "basn6a08.png", Vcl::pf24bit, {kTransparency}, 1},
      {kSuite + "basn6a16.png", Vcl::pf24bit, {kTransparency, kReduced}, 1},
      {kSuite + "tbbn3p08.png", Vcl::pf8bit, {kTransparency}, 1},
      {kSuite + "tbwn0g16.png", Vcl::pf8bit, {kTransparency, kReduced}, 1},
      {kSuite + "tbrn2c08.png", Vcl::pf24bit, {kTransparency}, 1},
      {kSuite + "tbbn0g04.png", Vcl::pf8bit, {kTransparency}, 1},
      {kSuite + "s39i3p04.png", Vcl::pf4bit, {}, 0},
      {kSuite + "oi9n2c16.png", Vcl::pf24bit, {kReduced}, 1},
      {kOwn + "rgb.png", Vcl::pf24bit, {}, 0},
      {kOwn + "rgb16.png", Vcl::pf24bit, {kReduced}, 1},
      {kOwn + "rgba.png", Vcl::pf24bit, {kTransparency}, 1},
      {kOwn + "rgb.jpg", Vcl::pf24bit, {}, 1},
      {kOwn + "grey.jpg", Vcl::pf8bit, {}, 1},
      {kOwn + "progressive.jpg", Vcl::pf24bit, {}, 1},
      {kOwn + "rgb-odd.jpg", Vcl::pf24bit, {}, 1},  // padded rows, a short last batch of rows
      {kOwn + "rgb.tif", Vcl::pf24bit, {}, 0},
      {kOwn + "rgb16-planar.tif", Vcl::pf24bit, {kReduced}, 1},
      {kOwn + "rgba.tif", Vcl::pf24bit, {kTransparency}, 1},
      {kOwn + "grey.tif", Vcl::pf8bit, {}, 0},
      {kOwn + "bilevel.tif", Vcl::pf8bit, {}, 0},
      {kOwn + "palette.tif", Vcl::pf4bit, {}, 1},
      {kOwn + "tiled.tif", Vcl::pf24bit, {}, 0},
      {kOwn + "bilevel-tiles12.tif", Vcl::pf8bit, {}, 0},
      {kOwn + "palette1-tiles12.tif", Vcl::pf1bit, {}, 0},
      {kOwn + "ycbcr-jpeg.tif", Vcl::pf24bit, {}, 1},
      {kOwn + "ycbcr.tif", Vcl::pf24bit, {}, 1},
      {kOwn + "multipage.tif", Vcl::pf24bit, {}, 0},  // the first page
      {Made() + "two.gif", Vcl::pf1bit, {}, 0},
      {Made() + "eight.gif", Vcl::pf4bit, {}, 0},
      {Made() + "noise.gif", Vcl::pf8bit, {}, 0},
      {Made() + "interlaced.gif", Vcl::pf8bit, {}, 0},
      {Made() + "transparent.gif", Vcl::pf4bit, {kTransparency}, 0},
      // The first frame on its screen: white is added to a table that has room, else 24 bits.
      {Made() + "part8.gif", Vcl::pf4bit, {kTransparency}, 0},
      {Made() + "part.gif", Vcl::pf24bit, {kTransparency}, 0},
      {Made() + "frames.gif", Vcl::pf4bit, {kFrames3}, 0},
      {Made() + "lossless.webp", Vcl::pf24bit, {}, 0},
      {Made() + "alpha.webp", Vcl::pf24bit, {kTransparency}, 1},
      {Made() + "alpha-lossy.webp", Vcl::pf24bit, {kTransparency}, 1},
      {Made() + "frames.webp", Vcl::pf24bit, {kFrames2}, 0},
  };
  for (const TReadCase& c : cases) {
    // Names the file in any failure below, as all the cases share the same lines.
    SCOPED_TRACE(c.Path);
    const TLoaded loaded = Load(c.Path);
    EXPECT_EQ(loaded.Format, c.Format);
    EXPECT_EQ(loaded.Notes, c.Notes);
    EXPECT_LE(MaxDifference(loaded.Rgb, MagickRgb(c.Path)), c.Tolerance);
  }
}

// Lossy WebP is decoded as libwebp's own tool decodes it.
TEST_F(FormatsTest, LossyWebpReadsAsDwebpDecodes) {
  const std::string path = Made() + "lossy.webp";
  const std::vector<std::uint8_t> ppm = RunCommand("dwebp -quiet '" + path + "' -ppm -o -");
  const std::string header = "P6\n40 30\n255\n";
  // Has to stop the case here: the comparisons below step header.size() bytes into ppm, which is
  // valid only when it is at least that long.
  ASSERT_GT(ppm.size(), header.size());
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
  const TLoaded loaded = Load(path);
  EXPECT_EQ(loaded.Format, Vcl::pf24bit);
  EXPECT_TRUE(loaded.Notes.empty());
  // The comparison is exact. Behind the 13 bytes of the header lie 40 * 30 * 3 = 3600 bytes of
  // RGB, the same layout as Rgb.
  EXPECT_EQ(loaded.Rgb, std::vector<std::uint8_t>(ppm.begin() + header.size(), ppm.end()));
}

// The first frame of an animation lies on its canvas at its offset, the rest of it white paper.
// NOTE: ImageMagick shows the canvas around a first frame black; viewers show it transparent.
TEST_F(FormatsTest, AnimatedWebpFirstFrameLiesOnItsCanvas) {
  // Builds the expected picture from the file itself: the first frame is taken out and laid at (6,
  // 4) on a white 40 x 30 canvas. It is 20 x 10 pixels, so it covers columns 6 to 25 and rows 4 to
  // 13, and all the rest has to be white.
  const std::vector<std::uint8_t> expected = RunCommand(
      "cd '" + Made() + "' && webpmux -get frame 1 offset.webp -o first.webp >/dev/null" +
      " 2>&1 && convert -size 40x30 xc:white first.webp -geometry +6+4 -composite" +
      " -depth 8 rgb:-");
  const TLoaded loaded = Load(Made() + "offset.webp");
  EXPECT_EQ(loaded.Format, Vcl::pf24bit);
  EXPECT_EQ(loaded.Notes, (std::vector<std::string>{kTransparency, kFrames2}));
  EXPECT_EQ(MaxDifference(loaded.Rgb, expected), 0);
}

// Covers the suite's whole folder, so files that the table above does not list are compared too,
// by their pixels alone. The tolerance is 1 throughout, because the folder mixes exact files with
// 16-bit and transparent ones.
TEST_F(FormatsTest, EveryGoodSuiteFileReadsLikeImageMagick) {
  for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
    const std::string path = entry.path().string();
    // The suite's names that begin with x are its deliberately broken files;
    // RefusesBrokenAndForeignFiles takes those.
    if (entry.path().extension() != ".png" || entry.path().filename().string()[0] == 'x') continue;
    SCOPED_TRACE(path);
    EXPECT_LE(MaxDifference(Load(path).Rgb, MagickRgb(path)), 1);
  }
}

// The basi files hold the same pictures as the basn files, stored interlaced. Both are read by the
// same reader with the same rounding, so the pixels must be equal without any tolerance.
TEST_F(FormatsTest, InterlacedEqualsNonInterlaced) {
  for (const char* name : {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01", "3p02",
                           "3p04", "3p08", "4a08", "4a16", "6a08", "6a16"}) {
    SCOPED_TRACE(name);
    const TLoaded plain = Load(kSuite + "basn" + name + ".png");
    const TLoaded interlaced = Load(kSuite + "basi" + name + ".png");
    EXPECT_EQ(plain.Format, interlaced.Format);
    EXPECT_EQ(plain.Rgb, interlaced.Rgb);
  }
}

// Loads files that must be refused and checks the kind of exception, a part of its message and
// that no partial picture is left behind.
TEST_F(FormatsTest, RefusesBrokenAndForeignFiles) {
  // Message is a part of the expected text. An empty one matches any message, so such a file only
  // has to raise EInvalidGraphic.
  struct TCase {
    std::string Path;
    std::string Message;
  };
  std::vector<TCase> cases = {
      {kOwn + "truncated.png", "truncated"},
      {kOwn + "truncated.jpg", "truncated"},
      {kOwn + "truncated.tif", "TIFF: the file is truncated"},
      {kOwn + "corrupt.jpg", "JPEG: Corrupt JPEG data"},
      {kOwn + "cmyk.jpg", "CMYK JPEG is not supported"},
      {kOwn + "cmyk.tif", "CMYK TIFF is not supported"},
      {kOwn + "lab.tif", "CIE L*a*b* is not supported"},
      {kOwn + "iccp-bomb.png",
       "PNG: the colour profile (iCCP) inflates to over the size limit of 16 MiB"},
      {kSuite + "xcsn0g01.png", "PNG: the file is damaged: invalid chunk checksum"},
      {kSuite + "xhdn0g08.png", "PNG: the file is damaged: invalid chunk checksum"},
      {kSuite + "xc1n0g08.png", "PNG: the file is damaged: invalid color type"},
      {kSuite + "xd3n2c08.png", "PNG: the file is damaged: invalid bit depth"},
      {kSuite + "xlfn0g04.png", "PNG: the file is damaged: invalid signature"},
      {Made() + "damaged.gif", "GIF: the file is damaged: Image is defective"},
      {Made() + "damaged.webp", "WebP: the file is damaged: bitstream error"},
  };
  // The folder is scanned instead of listed, so a picture added to the commands in Made is also
  // checked in its cut form.
  for (const auto& entry : std::filesystem::directory_iterator(Made())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("cut-")) cases.push_back({entry.path().string(), "truncated"});
  }
  // Takes the broken suite files again, including those listed above with a message; here it
  // matters only that each is refused.
  for (const auto& entry : std::filesystem::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == 'x') cases.push_back({entry.path().string(), ""});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    Vcl::TPicture picture;
    try {
      picture.LoadFromFile(c.Path);
      ADD_FAILURE() << "loaded";
    } catch (const Vcl::EInvalidGraphic& e) {
      EXPECT_THAT(e.Message(), HasSubstr(c.Message));
    }
    // Checked after a refusal as well as after an unexpected load: a reader that raises half way
    // must not leave the rows it had decoded in the picture.
    EXPECT_TRUE(picture.GetBitmap()->Empty());
  }
}

// Returns a PNG that holds only a header claiming the size.
std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // The signature is 8 bytes; then come the chunk's length, 13, and its type. Numbers in a PNG
  // have their high byte first, so a width of 100000 is written as 00 01 86 A0.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(v >> s));
  }
  // 8 bits a channel, colour type 2 (RGB), and the standard compression, filtering and no
  // interlacing.
  png.insert(png.end(), {8, 2, 0, 0, 0});
  // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes from offset
  // 12. It has to be right, or the file would be refused as damaged before its size came into
  // question.
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
  return png;
}

// Found by the fuzzer: an EXIF block whose colour profile is 0 bytes long, at an offset past the
// block's end, was copied as 0 bytes to no address, which is undefined. It is metadata to ignore.
TEST_F(FormatsTest, MetadataWithAnEmptyProfileIsIgnored) {
  Vcl::TFileStream file(kOwn + "exif-empty-profile.png", Vcl::fmOpenRead);
  const TPictureInfo info = ReadPictureInfo(file);
  // Both values are TPictureInfo's defaults: damaged metadata must neither raise nor leave
  // anything half filled.
  EXPECT_EQ(info.Pages, 1u);
  EXPECT_FALSE(info.ForeignProfile);
}

// Returns a GIF that holds only a logical screen descriptor claiming the size.
std::vector<std::uint8_t> GifHeaderOnly(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  // GIF stores its 16-bit sizes low byte first. The three zeros after them mean no global colour
  // table, background index 0 and no aspect ratio, which completes the 13 bytes of the screen
  // descriptor with its signature.
  for (std::uint16_t v : {width, height})
    gif.insert(gif.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  gif.insert(gif.end(), {0, 0, 0});
  return gif;
}

// Returns a WebP that holds only an extended header claiming the size.
std::vector<std::uint8_t> WebpHeaderOnly(std::uint32_t width, std::uint32_t height) {
  // The RIFF size counts what follows it: 4 bytes of "WEBP", 8 of chunk header and 10 of VP8X data
  // make 22. The data are 4 bytes of flags and reserved bits, then two sizes of 3 bytes each.
  std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P',
                                    'V', 'P', '8', 'X', 10, 0, 0, 0, 0,   0,   0,   0};
  // The extended header stores each size less one, low byte first: 60000 becomes 59999, or 5F EA
  // 00. Both sizes have to be at least 1, as 0 would wrap round.
  for (std::uint32_t v : {width - 1, height - 1}) {
    webp.insert(webp.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)});
  }
  return webp;
}

// The size is that of the screen or canvas, not of the first frame: part.gif holds a frame of 20 x
// 10 pixels and must still give 40 x 30, since that is the bitmap the reader will allocate.
TEST_F(FormatsTest, GifAndWebpHeadersGiveTheScreensSize) {
  for (const char* name : {"part.gif", "interlaced.gif", "lossless.webp", "lossy.webp",
                           "alpha-lossy.webp", "frames.webp"}) {
    SCOPED_TRACE(name);
    Vcl::TFileStream file(Made() + name, Vcl::fmOpenRead);
    TPictureHeader header;
    ASSERT_TRUE(ReadPictureHeader(file, header));
    EXPECT_EQ(header.Width, 40u);
    EXPECT_EQ(header.Height, 30u);
    EXPECT_GT(header.ReaderBytes, 0u);
  }
}

// WebP's EXIF chunk gives the orientation and resolution, its ICCP chunk the profile.
TEST_F(FormatsTest, WebpMetadata) {
  // The scratch folder is shared with other cases. The names added here do not begin with "cut-",
  // so the scan in RefusesBrokenAndForeignFiles passes over them.
  const std::string exif = Made() + "orientation.exif";
  const std::vector<std::uint8_t> block = Detail::ExifOrientationBlock(6);
  FILE* out = fopen(exif.c_str(), "wb");
  ASSERT_TRUE(out);
  fwrite(block.data(), 1, block.size(), out);
  fclose(out);
  const std::string path = Made() + "metadata.webp";
  // The EXIF block is put in first and the profile is then added to that result, so one file
  // carries both. The profile is plain text and no ICC data at all; it has to count as foreign all
  // the same.
  RunCommand("cd '" + Made() + "' && printf 'a foreign profile' > foreign.icc" +
             " && webpmux -set exif orientation.exif lossy.webp -o exif.webp" +
             " && webpmux -set icc foreign.icc exif.webp -o metadata.webp");
  Vcl::TFileStream file(path, Vcl::fmOpenRead);
  const TPictureInfo info = ReadPictureInfo(file);
  EXPECT_EQ(info.Orientation, 6);
  EXPECT_TRUE(info.ForeignProfile);
  // Loading gives the pixels as they are stored: neither the orientation nor the profile may
  // change them.
  EXPECT_EQ(Load(path).Rgb, Load(Made() + "lossy.webp").Rgb);
}

// A stream that remembers the most bytes it was asked for at once: what a reader allocated for.
class TAskedStream : public Vcl::TMemoryStream {
 public:
  using Vcl::TMemoryStream::TMemoryStream;
  // The count is noted before the read, so a request that reaches past the end of the stream is
  // recorded at its full size although fewer bytes come back.
  std::int64_t Read(void* buffer, std::int64_t count) override {
    Most = std::max(Most, count);
    return Vcl::TMemoryStream::Read(buffer, count);
  }
  std::int64_t Most = 0;
};

// A chunk's claimed length is checked against the file before its bytes are read.
TEST_F(FormatsTest, MetadataOfACutChunkCostsNoMoreThanTheFile) {
  const auto file = [](const std::string& name) {
    std::ifstream in(kOwn + name, std::ios::binary);
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}};
  };
  // rgb.png's header, then an iCCP chunk claiming 60 MB of which 20 bytes follow.
  std::vector<std::uint8_t> png = file("rgb.png");
  // Keeps the 8 bytes of the signature and the 25 of the IHDR chunk (length 4, type 4, data 13,
  // checksum 4).
  png.resize(33);
  // The length 0x03938700 is 60,000,000. With the 8 bytes here and the 20 that follow, the file is
  // 61 bytes long, and that is the most a single read may ask for below.
  png.insert(png.end(), {0x03, 0x93, 0x87, 0x00, 'i', 'C', 'C', 'P'});
  png.resize(png.size() + 20, 'x');
  // Damage is a part of the expected ProfileDamage. The empty text of the PNG case matches
  // anything, so that case checks only the cost.
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    const char* Damage;
  } cases[] = {
      {"WebP ICCP claiming 60 MB", file("iccp-cut.webp"), "cut short"},
      {"PNG iCCP claiming 60 MB", png, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAskedStream stream(c.Bytes);
    const TPictureInfo info = ReadPictureInfo(stream);
    EXPECT_LE(stream.Most, static_cast<std::int64_t>(c.Bytes.size()));
    EXPECT_THAT(info.ProfileDamage, HasSubstr(c.Damage));
  }
}

TEST_F(FormatsTest, PixelLimitFromTheHeader) {
  Vcl::TPicture picture;
  const std::string limit = std::to_string(Vcl::GetGraphicPixelLimit());
  // The products need 64 bits. 100000 * 100000 is 10,000,000,000, which does not fit in 32 bits,
  // and the other two fit only when unsigned; an overflow would let the picture through or garble
  // the number in the message.
  for (const auto& [bytes, size] :
       {std::pair{PngHeaderOnly(100000, 100000), "100000 x 100000 pixels (10000000000)"},
        std::pair{GifHeaderOnly(65535, 65535), "65535 x 65535 pixels (4294836225)"},
        std::pair{WebpHeaderOnly(60000, 60000), "60000 x 60000 pixels (3600000000)"}}) {
    SCOPED_TRACE(size);
    Vcl::TMemoryStream huge(bytes);
    try {
      picture.LoadFromStream(huge);
      ADD_FAILURE() << "loaded";
    } catch (const Vcl::EOutOfResources& e) {
      EXPECT_THAT(e.Message(), HasSubstr(std::string("picture of ") + size +
                                         " is over the limit of " + limit + " pixels"));
    }
  }
  // Every reader checks before it decodes: 40 x 30 is over a limit of 1000.
  const std::uint64_t old = Vcl::GetGraphicPixelLimit();
  // The limit applies to whatever is loaded from here on, so it has to be put back below; left at
  // 1000 it would make later cases refuse pictures of 40 x 30 pixels.
  Vcl::SetGraphicPixelLimit(1000);
  for (const std::string& path :
       {kOwn + "rgb.png", kOwn + "rgb.jpg", kOwn + "rgb.tif", Made() + "noise.gif",
        Made() + "lossless.webp", Made() + "frames.webp"}) {
    SCOPED_TRACE(path);
    try {
      picture.LoadFromFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const Vcl::EOutOfResources& e) {
      EXPECT_THAT(e.Message(), HasSubstr("40 x 30 pixels (1200) is over the limit of 1000"));
    }
  }
  Vcl::SetGraphicPixelLimit(old);
}

// Loads two different pictures on two threads at once, each under its own TScopedNotes. Each
// picture gives one note per load, so 20 loads must leave exactly 20 equal notes in each list; a
// note sent to the wrong thread would show in both.
TEST_F(FormatsTest, NotesGoToTheirOwnThread) {
  std::vector<std::string> a, b;
  std::thread other([&] {
    TScopedNotes notes([&](const std::string& n) { b.push_back(n); });
    for (int i = 0; i < 20; ++i) Vcl::TPicture().LoadFromFile(kSuite + "basn0g16.png");
  });
  {
    TScopedNotes notes([&](const std::string& n) { a.push_back(n); });
    for (int i = 0; i < 20; ++i) Vcl::TPicture().LoadFromFile(kSuite + "basn6a08.png");
  }
  // The other thread writes to b until it ends, so b may be read only after the join.
  other.join();
  EXPECT_EQ(a, std::vector<std::string>(20, kTransparency));
  EXPECT_EQ(b, std::vector<std::string>(20, kReduced));
}

// ---- Writers ------------------------------------------------------------------------------------

// Returns a plate of random ink with smooth areas, as a separation gives.
std::unique_ptr<Vcl::TBitmap> MakePlate(int width, int height, unsigned seed) {
  auto plate = std::make_unique<Vcl::TBitmap>();
  plate->SetPixelFormat(Vcl::pf24bit);
  plate->SetSize(width, height);
  // The generator is seeded from the argument, so the same size and seed give the same plate
  // again; cases rely on this when they write a plate several times.
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = plate->GetScanline(y);
    for (int x = 0; x < width; ++x) {
      // Every seventh column is noise and the others a slope, kept to the low byte: seed 3 at x =
      // 100, y = 0 gives 300, stored as 44. With seed 0 the slope is 0 everywhere and only the
      // noise columns hold ink.
      const auto v = static_cast<std::uint8_t>(x % 7 == 0 ? random() : (x + y) * seed);
      // A plate keeps its ink amount in all three bytes of a pixel, which the plate writers
      // expect.
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
  }
  return plate;
}

// Returns a plate's first byte of each pixel three times over. That is what BitmapRgb gives for
// the grey picture read back, so the two compare directly.
std::vector<std::uint8_t> Ink(const Vcl::TBitmap& plate) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < plate.GetHeight(); ++y) {
    for (int x = 0; x < plate.GetWidth(); ++x) {
      const std::uint8_t v = plate.GetScanline(y)[3 * x];
      out.insert(out.end(), {v, v, v});
    }
  }
  return out;
}

// Loads from memory, where no name tells the kind of file, so the reader is found by the
// signature. An exception passes through, which Outcome relies on.
TLoaded LoadBytes(const std::vector<std::uint8_t>& bytes) {
  Vcl::TMemoryStream stream(bytes);
  TLoaded loaded;
  Vcl::TPicture picture;
  picture.LoadFromStream(stream);
  loaded.Format = picture.GetBitmap()->GetPixelFormat();
  loaded.Rgb = BitmapRgb(*picture.GetBitmap());
  return loaded;
}

// Builds PNG files chunk by chunk, for damaging them on purpose.
struct TPngBuilder {
  std::vector<std::uint8_t> Bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

  // Appends length, type, data and checksum, and returns the builder so that calls can be chained.
  // The length and checksum are worked out for any data, so the file stays well formed however odd
  // the order of chunks; a crc_xor other than 0 spoils the checksum alone.
  TPngBuilder& Chunk(const std::string& type, const std::vector<std::uint8_t>& data,
                     std::uint32_t crc_xor = 0) {
    const std::size_t at = Bytes.size();
    for (int s = 24; s >= 0; s -= 8) Bytes.push_back(static_cast<std::uint8_t>(data.size() >> s));
    Bytes.insert(Bytes.end(), type.begin(), type.end());
    Bytes.insert(Bytes.end(), data.begin(), data.end());
    // Skips the 4 bytes of length at the chunk's start: the checksum covers the type and the data.
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, &Bytes[at + 4], 4 + data.size())) ^ crc_xor;
    for (int s = 24; s >= 0; s -= 8) Bytes.push_back(static_cast<std::uint8_t>(crc >> s));
    return *this;
  }
  // 8 bits a channel and no interlacing are fixed; only the size and the colour type vary.
  TPngBuilder& Header(std::uint32_t width, std::uint32_t height, std::uint8_t colour) {
    std::vector<std::uint8_t> d;
    for (std::uint32_t v : {width, height}) {
      for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<std::uint8_t>(v >> s));
    }
    d.insert(d.end(), {8, colour, 0, 0, 0});
    return Chunk("IHDR", d);
  }
};

// Returns filtered rows (each filter type in turn) of a picture of noise, bpp bytes a pixel.
std::vector<std::uint8_t> FilteredRows(std::uint32_t width, std::uint32_t height, int bpp) {
  // A row is one filter byte and then width * bpp bytes: 37 pixels of 3 bytes make 112, and 23
  // such rows 2576. Random bytes will do as filtered data, because undoing a filter adds modulo
  // 256 and so has a result for any input. The seed is fixed, so the rows are the same on each
  // call.
  std::mt19937 random(7);
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < height; ++y) {
    out.push_back(static_cast<std::uint8_t>(y % 5));
    for (std::uint32_t i = 0; i < width * bpp; ++i)
      out.push_back(static_cast<std::uint8_t>(random()));
  }
  return out;
}

// compressBound gives a size that the output cannot exceed, so one call is enough; compress2 then
// sets size to the bytes really used, and the rest is cut off.
std::vector<std::uint8_t> Zlib(const std::vector<std::uint8_t>& raw) {
  uLongf size = compressBound(raw.size());
  std::vector<std::uint8_t> out(size);
  compress2(out.data(), &size, raw.data(), raw.size(), 6);
  out.resize(size);
  return out;
}

// What a load gave: the pixels, or the exception's type and message.
std::string Outcome(const std::vector<std::uint8_t>& bytes, bool whole) {
  // The threshold picks the route: 0 sends a PNG of any size through the whole-stream route, and
  // the largest number sends none there.
  Detail::SetPngWholeStreamFrom(whole ? 0 : UINT64_MAX);
  std::string outcome;
  try {
    const TLoaded loaded = LoadBytes(bytes);
    // The pixels are part of the text, so comparing two outcomes compares the pictures as well as
    // the errors.
    outcome = "loaded " + std::string(loaded.Rgb.begin(), loaded.Rgb.end());
  } catch (const Vcl::EOutOfResources& e) {
    outcome = "EOutOfResources " + e.Message();
  } catch (const Vcl::EInvalidGraphic& e) {
    outcome = "EInvalidGraphic " + e.Message();
  }
  // Reached after a load and after either exception, so that the next load finds the usual
  // threshold again.
  Detail::SetPngWholeStreamFrom(Detail::kPngWholeStreamFrom);
  return outcome;
}

// Returns how often a load of bytes seeks back to the start (the streaming route does so only
// to hand the picture to libspng).
int Rewinds(const std::vector<std::uint8_t>& bytes, bool whole) {
  class TCountingStream : public Vcl::TMemoryStream {
   public:
    using Vcl::TMemoryStream::TMemoryStream;
    std::int64_t Seek(std::int64_t offset, Vcl::TSeekOrigin origin) override {
      // Counts only seeks to the very start. The comparison gives 0 or 1, which is added.
      Rewinds += origin == Vcl::TSeekOrigin::soBeginning && offset == 0;
      return Vcl::TMemoryStream::Seek(offset, origin);
    }
    int Rewinds = 0;
  };
  Detail::SetPngWholeStreamFrom(whole ? 0 : UINT64_MAX);
  TCountingStream stream(bytes);
  Vcl::TPicture picture;
  picture.LoadFromStream(stream);
  Detail::SetPngWholeStreamFrom(Detail::kPngWholeStreamFrom);
  return stream.Rewinds;
}

// A GIF's codes may reach past its colour table: such indices show black, in a bitmap of as many
// bits as the codes.
TEST_F(FormatsTest, GifIndicesPastTheTableAreBlack) {
  // 0xF3 announces a global colour table of 2^(3 + 1) = 16 entries, of which entry i has red 16 *
  // i. The frame's codes take 9 bits each, low bits first: 00 and the lowest bit of 91 give 256
  // (clear), the next bits 200, then 1 and 257 (end). Index 200 lies past the 16 entries and index
  // 1 inside them.
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0xF3, 0, 0};
  for (int i = 0; i < 16; ++i) gif.insert(gif.end(), {std::uint8_t(16 * i), 0, 0});
  // One frame of 2 x 1 pixels in 9-bit codes: clear, 200, 1, end.
  gif.insert(gif.end(),
             {',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 8, 5, 0x00, 0x91, 0x05, 0x08, 0x08, 0, ';'});
  const TLoaded loaded = LoadBytes(gif);
  EXPECT_EQ(loaded.Format, Vcl::pf8bit);
  // Index 200 has to come out black, and index 1 as the table's second entry, red 16.
  EXPECT_EQ(loaded.Rgb, (std::vector<std::uint8_t>{0, 0, 0, 16, 0, 0}));
}

// Loads many well-formed and damaged PNGs by both routes and demands the same outcome, down to the
// message. The shapes vary colour type, bytes per pixel and row padding, since rows that need
// padding and rows that do not lie differently in the bitmap.
TEST_F(FormatsTest, WholeStreamRouteRefusesAndLoadsAsLibspngDoes) {
  struct TShape {
    std::uint8_t Colour;
    int Bpp;
    std::uint32_t Width;  // 37: rows padded in the bitmap; 36 (RGB) or 40 (grey): not padded
    std::uint32_t Height = 23;
  };
  // 256 entries, so that any random byte is a valid index.
  const std::vector<std::uint8_t> palette(3 * 256, 0x55);
  // The last shape's rows fill more bands than the ring holds at once.
  for (const TShape shape : {TShape{2, 3, 37}, TShape{2, 3, 36}, TShape{0, 1, 40}, TShape{3, 1, 37},
                             TShape{0, 1, 1}, TShape{3, 1, 13}, TShape{2, 3, 1001, 450}}) {
    const std::uint32_t w = shape.Width, h = shape.Height;
    const std::vector<std::uint8_t> rows = FilteredRows(w, h, shape.Bpp);
    const std::vector<std::uint8_t> z = Zlib(rows);
    const auto start = [&] {
      TPngBuilder b;
      b.Header(w, h, shape.Colour);
      if (shape.Colour == 3) b.Chunk("PLTE", palette);
      return b;
    };
    // Both ends are held to the stream's length, so a range that reaches past it gives a shorter
    // piece or an empty one. The smallest shapes, whose stream is short, depend on this.
    const auto slice = [&](std::size_t from, std::size_t to) {
      return std::vector<std::uint8_t>(z.begin() + std::min(from, z.size()),
                                       z.begin() + std::min(to, z.size()));
    };
    std::vector<std::uint8_t> bad_adler = z;
    // The stream ends with its Adler-32, so this spoils the checksum and leaves the compressed
    // data as they were.
    bad_adler.back() ^= 1;
    std::vector<std::uint8_t> bad_filter_rows = rows;
    // The filter byte of row 5: with 37 pixels of 3 bytes it is at 5 * 112 = 560. Filter types run
    // from 0 to 4, so 5 is the first invalid one.
    bad_filter_rows[5 * (w * shape.Bpp + 1)] = 5;
    std::vector<std::uint8_t> paeth_first_rows = rows;
    // Type 4 (Paeth) looks at the row above, and the first row has none: the format has it taken
    // as zeros. A reader that used whatever lay before the bitmap would give other pixels.
    paeth_first_rows[0] = 4;
    std::vector<std::uint8_t> bad_last_filter_rows = rows;
    bad_last_filter_rows[(h - 1) * (w * shape.Bpp + 1)] = 5;
    std::vector<std::uint8_t> short_rows(rows.begin(), rows.end() - 1);
    std::vector<std::uint8_t> long_rows = rows;
    long_rows.push_back(0);
    std::vector<std::uint8_t> trailing = z;
    trailing.insert(trailing.end(), {1, 2, 3});
    const std::vector<std::uint8_t> time = {0x07, 0xE8, 1, 2, 3, 4, 5};
    const std::vector<std::uint8_t> big_text(17u << 20, 'a');

    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"whole", start().Chunk("IDAT", z).Chunk("IEND", {}).Bytes},
        {"in pieces with an empty one", start()
                                            .Chunk("IDAT", slice(0, 10))
                                            .Chunk("IDAT", {})
                                            .Chunk("IDAT", slice(10, z.size()))
                                            .Chunk("IEND", {})
                                            .Bytes},
        {"in IDATs of 7 bytes, every third empty",
         [&] {
           TPngBuilder b = start();
           // An empty chunk moves i on but not at, so the order is two pieces of 7 bytes, then an
           // empty chunk, until the data are used up.
           for (std::size_t at = 0, i = 0; at < z.size(); ++i) {
             if (i % 3 == 2) {
               b.Chunk("IDAT", {});
             } else {
               b.Chunk("IDAT", slice(at, at + 7));
               at += 7;
             }
           }
           return b.Chunk("IEND", {}).Bytes;
         }()},
        {"in IDATs of one byte",
         [&] {
           TPngBuilder b = start();
           // Only the first 200 bytes go out one by one, which keeps the number of chunks small
           // for the large shape. The rest follows in one chunk, empty when the stream is no
           // longer than 200 bytes.
           for (std::size_t at = 0; at < std::min<std::size_t>(z.size(), 200); ++at) {
             b.Chunk("IDAT", slice(at, at + 1));
           }
           return b.Chunk("IDAT", slice(200, z.size())).Chunk("IEND", {}).Bytes;
         }()},
        {"Paeth on the first row",
         start().Chunk("IDAT", Zlib(paeth_first_rows)).Chunk("IEND", {}).Bytes},
        {"bad checksum of a middle IDAT", start()
                                              .Chunk("IDAT", slice(0, 10))
                                              .Chunk("IDAT", slice(10, 20), 1)
                                              .Chunk("IDAT", slice(20, z.size()))
                                              .Chunk("IEND", {})
                                              .Bytes},
        {"bad checksum of the second IDAT", start()
                                                .Chunk("IDAT", slice(0, 10))
                                                .Chunk("IDAT", slice(10, z.size()), 1)
                                                .Chunk("IEND", {})
                                                .Bytes},
        {"bad Adler-32", start().Chunk("IDAT", bad_adler).Chunk("IEND", {}).Bytes},
        {"bad filter type", start().Chunk("IDAT", Zlib(bad_filter_rows)).Chunk("IEND", {}).Bytes},
        {"bad filter type in the last row",
         start().Chunk("IDAT", Zlib(bad_last_filter_rows)).Chunk("IEND", {}).Bytes},
        {"image data one byte short",
         start().Chunk("IDAT", Zlib(short_rows)).Chunk("IEND", {}).Bytes},
        {"image data one byte long",
         start().Chunk("IDAT", Zlib(long_rows)).Chunk("IEND", {}).Bytes},
        {"bytes after the zlib stream", start().Chunk("IDAT", trailing).Chunk("IEND", {}).Bytes},
        {"zlib stream cut short",
         start().Chunk("IDAT", slice(0, z.size() - 6)).Chunk("IEND", {}).Bytes},
        {"bad zlib header",
         start().Chunk("IDAT", std::vector<std::uint8_t>{0x78, 0x9D}).Chunk("IEND", {}).Bytes},
        {"IDAT after another chunk", start()
                                         .Chunk("IDAT", slice(0, 10))
                                         .Chunk("tIME", time)
                                         .Chunk("IDAT", slice(10, z.size()))
                                         .Chunk("IEND", {})
                                         .Bytes},
        {"empty IDAT after the image",
         start().Chunk("IDAT", z).Chunk("IDAT", {}).Chunk("IEND", {}).Bytes},
        {"two tIME",
         start().Chunk("tIME", time).Chunk("IDAT", z).Chunk("tIME", time).Chunk("IEND", {}).Bytes},
        {"PLTE after the image",
         start().Chunk("IDAT", z).Chunk("PLTE", palette).Chunk("IEND", {}).Bytes},
        {"text over the chunk limit",
         start().Chunk("IDAT", z).Chunk("tEXt", big_text).Chunk("IEND", {}).Bytes},
        {"IEND not empty", start().Chunk("IDAT", z).Chunk("IEND", {0}).Bytes},
        {"no IEND", start().Chunk("IDAT", z).Bytes},
        {"data after IEND",
         start().Chunk("IDAT", z).Chunk("IEND", {}).Chunk("tEXt", {'a', 0, 'b'}).Bytes},
    };
    // A copy, not a reference: the loop below appends to files, which may move its elements.
    const std::vector<std::uint8_t> whole = files[0].second;
    // The cuts fall in the middle of the file, just before the 12 bytes of IEND, and within the
    // checksum of IEND.
    for (std::size_t cut : {whole.size() / 2, whole.size() - 12, whole.size() - 1}) {
      files.push_back({"cut at " + std::to_string(cut),
                       std::vector<std::uint8_t>(
                           whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))});
    }
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(::testing::Message()
                   << "colour " << int{shape.Colour} << ", width " << w << ": " << name);
      const std::string expected = Outcome(bytes, false);
      EXPECT_EQ(Outcome(bytes, true), expected);
      // Files of these names are valid, though some are unusual, and have to load. Equal numbers
      // of rewinds show that the route decoded them itself; without this check, handing each file
      // to libspng would also give equal outcomes.
      if (name == "whole" || name.starts_with("in ") || name.starts_with("Paeth")) {
        EXPECT_THAT(expected, ::testing::StartsWith("loaded"));
        EXPECT_EQ(Rewinds(bytes, true), Rewinds(bytes, false)) << "not taken by the route";
      }
    }
  }
}

// A stream error while the image data is inflated is raised as the stream raised it.
TEST_F(FormatsTest, WholeStreamRouteRaisesTheStreamsError) {
  class TFailingStream : public Vcl::TMemoryStream {
   public:
    TFailingStream(std::vector<std::uint8_t> bytes, std::int64_t at)
        : Vcl::TMemoryStream(std::move(bytes)), at_(at) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
      // Raises as soon as a read would reach past at_, before any byte of it is given, although
      // the memory behind it holds the data.
      if (GetPosition() + count > at_) throw Vcl::EReadError("broken disk");
      return Vcl::TMemoryStream::Read(buffer, count);
    }

   private:
    std::int64_t at_;
  };
  TPngBuilder b;
  // 300 rows of 901 bytes are 270300 bytes of noise, which hardly shrink, so the failure at 100000
  // bytes falls inside the image data.
  b.Header(300, 300, 2);
  const std::vector<std::uint8_t> z = Zlib(FilteredRows(300, 300, 3));
  b.Chunk("IDAT", z).Chunk("IEND", {});
  for (const bool whole : {false, true}) {
    Detail::SetPngWholeStreamFrom(whole ? 0 : UINT64_MAX);
    TFailingStream stream(b.Bytes, 100000);
    Vcl::TPicture picture;
    // The caller has to see EReadError by either route: a broken disk must not be reported as a
    // damaged picture.
    EXPECT_THROW(picture.LoadFromStream(stream), Vcl::EReadError) << whole;
  }
  Detail::SetPngWholeStreamFrom(Detail::kPngWholeStreamFrom);
}

// Inflates z given in pieces of in bytes into room bytes at a time; the output, then the status.
std::pair<std::vector<std::uint8_t>, Detail::TInflater::TStatus> InflatePieces(
    const std::vector<std::uint8_t>& z, std::size_t in, std::size_t room) {
  Detail::TInflater inflater;
  std::vector<std::uint8_t> out;
  auto status = Detail::TInflater::TStatus::More;
  // Gives the next piece only while the inflater asks for more; End or Error stops the loop and is
  // returned. The last piece may be shorter. Both in and room have to be at least 1, since a piece
  // of 0 bytes would not move at on.
  for (std::size_t at = 0; at < z.size() && status == Detail::TInflater::TStatus::More; at += in) {
    inflater.Input(z.data() + at, std::min(in, z.size() - at));
    do {
      std::size_t written = 0;
      // Makes room at the end for this call's output; the resize after the call takes back what
      // was not written, so out holds just the inflated bytes.
      out.resize(out.size() + room);
      status = inflater.Inflate(out.data() + out.size() - room, room, written);
      out.resize(out.size() - room + written);
      // Unfilled room together with no input left means that the next piece is needed. When the
      // room was filled, more output may still be waiting inside, so Inflate is called again even
      // with no input left.
      if (written < room && inflater.InputLeft() == 0) break;
    } while (status == Detail::TInflater::TStatus::More);
  }
  return {out, status};
}

TEST_F(FormatsTest, InflaterTakesAnyPiecesAndChecksAsZlibDoes) {
  using TStatus = Detail::TInflater::TStatus;
  const std::vector<std::uint8_t> raw = FilteredRows(300, 40, 3);
  const std::vector<std::uint8_t> z = Zlib(raw);
  // All at once, one byte each way, and two uneven mixes: the inflater has to stop and go on at
  // any point of its input or output.
  for (const auto& [in, room] : std::vector<std::pair<std::size_t, std::size_t>>{
           {z.size(), raw.size()}, {1, 1}, {7, 1000}, {4096, 3}}) {
    SCOPED_TRACE(::testing::Message() << in << " bytes in, " << room << " out at a time");
    const auto [out, status] = InflatePieces(z, in, room);
    EXPECT_EQ(status, TStatus::End);
    EXPECT_TRUE(out == raw);
  }
  std::vector<std::uint8_t> trailing = z;
  trailing.insert(trailing.end(), {1, 2, 3});
  // Bytes behind the stream are not an error at this level; End is reported as soon as the
  // checksum has been read.
  EXPECT_EQ(InflatePieces(trailing, 5, 100).second, TStatus::End);
  std::vector<std::uint8_t> bad_adler = z, dictionary = z, window = z, cut(z.begin(), z.end() - 1);
  bad_adler.back() ^= 1;
  // The two header bytes must form a multiple of 31: 0x78BB is 31 * 997, and 0x881C in the next
  // case is 31 * 1124. The header check passes in both, so only the dictionary or the window size
  // can be the reason for the error.
  dictionary[1] = 0xBB;  // FDICT set, the check bits right
  window[0] = 0x88;      // a window of 64 KiB
  window[1] = 0x1C;
  for (const auto& bad : {bad_adler, dictionary, window}) {
    EXPECT_EQ(InflatePieces(bad, 3, 100).second, TStatus::Error);
  }
  // With the last byte of the checksum gone the stream is unfinished, not wrong, so the inflater
  // still waits for input. It is for the caller to call that a truncated file.
  EXPECT_EQ(InflatePieces(cut, 3, 100).second, TStatus::More);

  // CRC-32 as zlib computes it, whole and continued piece by piece.
  std::uint32_t pieces = 0;
  // Each call goes on from the value of the one before: 36040 bytes make 36 pieces of 1000 and one
  // of 40.
  for (std::size_t at = 0; at < raw.size(); at += 1000) {
    pieces = Detail::Crc32(pieces, raw.data() + at, std::min<std::size_t>(1000, raw.size() - at));
  }
  const auto zlib = static_cast<std::uint32_t>(crc32(0, raw.data(), raw.size()));
  EXPECT_EQ(Detail::Crc32(0, raw.data(), raw.size()), zlib);
  EXPECT_EQ(pieces, zlib);
  // And Adler-32 (below 5552 bytes and above it, where zlib's sums are reduced).
  std::uint32_t sums = 1;
  // Five pieces of 7000 bytes and a last one of 1040, so the running sums are carried over from
  // long pieces into a short one. Adler-32 starts from 1, unlike CRC-32, which starts from 0.
  for (std::size_t at = 0; at < raw.size(); at += 7000) {
    sums = Detail::Adler32(sums, raw.data() + at, std::min<std::size_t>(7000, raw.size() - at));
  }
  const auto zlib_adler = static_cast<std::uint32_t>(adler32(1, raw.data(), raw.size()));
  EXPECT_EQ(Detail::Adler32(1, raw.data(), raw.size()), zlib_adler);
  EXPECT_EQ(Detail::Adler32(1, raw.data(), 3), adler32(1, raw.data(), 3));
  EXPECT_EQ(sums, zlib_adler);
}

// Every deflate library and level the PNG writer can be given in this build.
struct TDeflateCase {
  // One way to compress, as given to the PNG and TIFF writers. Strategy is a zlib setting; the
  // ISA-L cases leave it at 0.
  Detail::TDeflateLibrary Library;
  int Level;
  int Strategy;
};
std::vector<TDeflateCase> DeflateCases() {
  std::vector<TDeflateCase> cases = {{Detail::TDeflateLibrary::Zlib, 1, Z_RLE},
                                     {Detail::TDeflateLibrary::Zlib, 6, Z_DEFAULT_STRATEGY}};
  // ISA-L is there only in some builds, so the list has two cases without it and six with it, and
  // the round trips below adapt by themselves.
  if (Detail::kHaveIsal) {
    for (int level = 0; level <= 3; ++level) {
      cases.push_back({Detail::TDeflateLibrary::Isal, level, 0});
    }
  }
  return cases;
}

TEST_F(FormatsTest, PlatePngRoundTripsWithEveryFilterAndSlicing) {
  // An odd width, and slices of seven rows with a shorter last one.
  const auto plate = MakePlate(257, 131, 3);
  // Filters 0, 1, 2 and 4 are PNG's none, sub, up and Paeth. A row is 258 bytes with its filter
  // byte, so 2000 bytes hold 7 rows, and 131 rows give 18 full slices and one of 5.
  for (const TDeflateCase& c : DeflateCases()) {
    for (int filter : {0, 1, 2, 4}) {
      // Holds the file written by one thread, which has to come first in the list below, for
      // comparison with the file written by three.
      std::vector<std::uint8_t> first;
      for (int threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message()
                     << (c.Library == Detail::TDeflateLibrary::Isal ? "ISA-L " : "zlib ") << c.Level
                     << ", filter " << filter << ", threads " << threads);
        Detail::TPngOptions options;
        options.Deflate = c.Library;
        options.Level = c.Level;
        options.Strategy = c.Strategy;
        options.Filter = filter;
        options.SliceBytes = 2000;  // many slices, each joined to the next
        Vcl::TMemoryStream out;
        Detail::WritePngImages({{plate.get(), &out, 1}}, threads, options);
        if (threads > 1) {
          // ISA-L's bytes can differ when several threads compress at once (see PngWriter.cpp).
          if (c.Library == Detail::TDeflateLibrary::Zlib) {
            EXPECT_EQ(out.GetBytes(), first);
          }
          EXPECT_EQ(LoadBytes(out.GetBytes()).Rgb, Ink(*plate));
          continue;
        }
        first = out.GetBytes();
        const TLoaded back = LoadBytes(first);
        EXPECT_EQ(back.Format, Vcl::pf8bit);
        EXPECT_EQ(back.Rgb, Ink(*plate));
        // An independent reader agrees.
        const std::string path = Testing::Scratch("plate.png");
        {
          // The inner block destroys the stream, and so closes the file, before ImageMagick opens
          // it.
          Vcl::TFileStream file(path, Vcl::fmCreate);
          file.WriteBuffer(first.data(), static_cast<std::int64_t>(first.size()));
        }
        EXPECT_EQ(MagickRgb(path), Ink(*plate));
      }
    }
  }
}

TEST_F(FormatsTest, PlatePngOfNoiseRoundTrips) {
  // Noise in one big slice, which fixed codes swell past its stored size.
  auto plate = std::make_unique<Vcl::TBitmap>();
  plate->SetPixelFormat(Vcl::pf24bit);
  plate->SetSize(600, 400);
  std::mt19937 random(5);
  for (int y = 0; y < 400; ++y) {
    std::uint8_t* row = plate->GetScanline(y);
    // The three bytes of a pixel differ here, unlike in a real plate. The comparison still holds,
    // as the writer and Ink both take the first byte.
    for (int x = 0; x < 600 * 3; ++x) row[x] = static_cast<std::uint8_t>(random());
  }
  for (const TDeflateCase& c : DeflateCases()) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.Library) << " " << c.Level);
    Detail::TPngOptions options;
    options.Deflate = c.Library;
    options.Level = c.Level;
    options.Strategy = c.Strategy;
    Vcl::TMemoryStream out;
    Detail::WritePngImages({{plate.get(), &out, 1}}, /*threads=*/2, options);
    EXPECT_EQ(LoadBytes(out.GetBytes()).Rgb, Ink(*plate));
  }
}

// Writes the same two pictures with various numbers of threads, some of which cannot be started,
// and demands the bytes that a single thread gives; then reads them back under the same limits.
TEST_F(FormatsTest, BigPngsAreTheSameBytesAndPixelsWhateverThreadsCanBeHad) {
  // Big enough for the reader's streaming route and for many slices; the RGB picture's channels
  // differ from one another.
  const int width = 600, height = 500;
  const auto plate = MakePlate(width, height, 7);
  const auto other = MakePlate(width, height, 11);
  auto rgb = std::make_unique<Vcl::TBitmap>();
  rgb->SetPixelFormat(Vcl::pf24bit);
  rgb->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 3 * width; ++x) {
      // Green comes from the other plate, and red is blue with its lowest bit turned over, so a
      // mix-up of any two channels changes the pixels.
      rgb->GetScanline(y)[x] = (x % 3 == 1 ? other : plate)->GetScanline(y)[x] ^ (x % 3 == 2);
    }
  }
  // 300000 pixels have to reach the threshold, or the reader would take the other route and the
  // thread counts below would mean nothing.
  ASSERT_GE(std::uint64_t{width} * height, Detail::kPngWholeStreamFrom);
  // Bytes are compared through zlib: ISA-L itself does not always give the same bytes for the
  // same piece when several threads compress at once (see PngWriter.cpp); its files are compared
  // by their pixels.
  const auto write = [&](const Vcl::TBitmap& bitmap, int channels, int threads, bool zlib) {
    Detail::TPngOptions options;
    if (zlib) {
      options.Deflate = Detail::TDeflateLibrary::Zlib;
      options.Level = 1;
      options.Strategy = Z_RLE;
    }
    // A grey row is 601 bytes, so a slice holds 33 rows and 500 rows need 16 slices. An RGB row is
    // 1801 bytes, so a slice holds 11 rows and 46 are needed.
    options.SliceBytes = 20000;  // 16 slices of the plate, 46 of the RGB picture
    Vcl::TMemoryStream out;
    Detail::WritePngImages({{&bitmap, &out, channels}}, threads, options);
    return out.GetBytes();
  };
  const std::vector<std::uint8_t> grey = write(*plate, 1, 1, true);
  const std::vector<std::uint8_t> colour = write(*rgb, 3, 1, true);
  const std::vector<std::uint8_t> grey_pixels = Ink(*plate), colour_pixels = BitmapRgb(*rgb);
  ASSERT_EQ(LoadBytes(grey).Rgb, grey_pixels);
  ASSERT_EQ(LoadBytes(colour).Rgb, colour_pixels);
  const struct {
    int Threads;
    int Startable;  // threads the starter gives before it fails as under a thread limit
  } rows[] = {{2, 100}, {3, 100}, {8, 100}, {8, 0}, {8, 1}, {8, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.Threads << " threads, " << row.Startable << " startable");
    std::atomic<int> asked{0};
    SetThreadStarter([&](std::function<void()> body) {
      // Counts each request, also those that are refused, so asked shows that threads were wanted
      // even when none could be had. The exception is the one std::thread raises when the system
      // has no thread to give; the work must then be finished by the threads there are.
      if (asked++ >= row.Startable) throw std::system_error(EAGAIN, std::generic_category());
      return std::thread(std::move(body));
    });
    EXPECT_TRUE(write(*plate, 1, row.Threads, true) == grey);
    EXPECT_TRUE(write(*rgb, 3, row.Threads, true) == colour);
    const std::vector<std::uint8_t> grey_default = write(*plate, 1, row.Threads, false);
    const std::vector<std::uint8_t> colour_default = write(*rgb, 3, row.Threads, false);
    const int writing = asked;
    // Four files were written, so there is at least one request for each; the same count is made
    // below for the four loads.
    EXPECT_GE(writing, 4) << "the writer asked for no thread";
    EXPECT_EQ(LoadBytes(grey).Rgb, grey_pixels);
    EXPECT_EQ(LoadBytes(colour).Rgb, colour_pixels);
    EXPECT_EQ(LoadBytes(grey_default).Rgb, grey_pixels);
    EXPECT_EQ(LoadBytes(colour_default).Rgb, colour_pixels);
    EXPECT_GE(asked - writing, 4) << "the reader asked for no thread";
    // Takes the starter away while asked and row, which it refers to, still exist.
    SetThreadStarter({});
  }
}

// The four plates have different widths, 100 to 103, so a plate written to another's stream, or
// with another's row length, cannot pass.
TEST_F(FormatsTest, FourPlatesAndRgbPngRoundTrip) {
  std::array<std::unique_ptr<Vcl::TBitmap>, 4> plates;
  std::array<Vcl::TMemoryStream, 4> outs;
  for (int i = 0; i < 4; ++i) plates[i] = MakePlate(100 + i, 80, 5 + i);
  WritePlatesPng({plates[0].get(), plates[1].get(), plates[2].get(), plates[3].get()},
                 {&outs[0], &outs[1], &outs[2], &outs[3]}, /*threads=*/4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LoadBytes(outs[i].GetBytes()).Rgb, Ink(*plates[i]));

  const TLoaded photo = Load(kOwn + "rgb.png");
  Vcl::TPicture picture;
  picture.LoadFromFile(kOwn + "rgb.png");
  Vcl::TMemoryStream out;
  WriteRgbPng(*picture.GetBitmap(), out, /*threads=*/2);
  const TLoaded back = LoadBytes(out.GetBytes());
  EXPECT_EQ(back.Format, Vcl::pf24bit);
  EXPECT_EQ(back.Rgb, photo.Rgb);
}

// A plain TEST, since no picture is loaded. The widths from 0 to 70 take in the empty row and the
// lengths below, at and above 16, 32 and 64 pixels, where code that works in blocks changes over
// to its remainder.
TEST(TakeInk, FirstByteOfEveryPixelForEveryWidth) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> row(3 * 70);
  for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(random());
  for (std::size_t pixels = 0; pixels <= 70; ++pixels) {
    // Each buffer has one byte more than the row needs. It starts as 0xEE in both, so a byte
    // written past the end shows up in the comparison.
    std::vector<std::uint8_t> got(pixels + 1, 0xEE), wanted(pixels + 1, 0xEE);
    for (std::size_t x = 0; x < pixels; ++x) wanted[x] = row[3 * x];
    // The row's own end: nothing read past it (the sanitizers see that), nothing written past.
    const std::vector<std::uint8_t> exact(row.begin(), row.begin() + 3 * pixels);
    Detail::TakeInk(exact.data(), pixels, got.data());
    EXPECT_EQ(got, wanted) << pixels << " pixels";
  }
}

// Runs the writers while another thread is still filling the plates, with a TRowGate between them,
// and once more with the filling given up half way.
TEST_F(FormatsTest, PlatesWrittenWhileTheyAreMadeHoldTheirFinalRows) {
  // The plates are made row by row on another thread, which opens them to the writer in bands;
  // a band compressed before its rows were made would hold the blank rows.
  using TWrite = std::function<void(const std::array<const Vcl::TBitmap*, 4>&,
                                    std::array<Vcl::TMemoryStream, 4>&, const TRowsReady&)>;
  const struct {
    const char* Name;
    int Width, Height;
    TWrite Write;
  } writers[] = {
      {"four PNG plates in slices of 13 rows", 37, 300,
       [](const auto& plates, auto& outs, const TRowsReady& ready) {
         std::vector<Detail::TPngImage> images;
         for (int i = 0; i < 4; ++i) images.push_back({plates[i], &outs[i], 1});
         Detail::TPngOptions options;
         // A row of 37 pixels is 38 bytes with its filter byte, so 500 bytes hold 13 rows. The
         // maker opens rows in sevens, so the slices and the opened bands do not end together.
         options.SliceBytes = 500;
         options.Ready = ready;
         Detail::WritePngImages(images, /*threads=*/3, options);
       }},
      {"a TIFF plate in strips of 262 rows", 1000, 600,
       [](const auto& plates, auto& outs, const TRowsReady& ready) {
         WritePlateTiff(*plates[0], outs[0], /*threads=*/3, {}, ready);
       }},
  };
  for (const auto& writer : writers) {
    const int width = writer.Width, height = writer.Height;
    std::array<std::unique_ptr<Vcl::TBitmap>, 4> made, blank;
    for (int i = 0; i < 4; ++i) {
      made[i] = MakePlate(width, height, 3 + i);
      // Seed 0 leaves all but the noise columns without ink, so blank rows differ from finished
      // ones, and a band read too early is seen.
      blank[i] = MakePlate(width, height, 0);
    }
    for (const bool abandon : {false, true}) {
      SCOPED_TRACE(::testing::Message() << writer.Name << (abandon ? ", abandoned half way" : ""));
      std::array<std::unique_ptr<Vcl::TBitmap>, 4> plates;
      std::array<Vcl::TMemoryStream, 4> outs;
      for (int i = 0; i < 4; ++i) {
        plates[i] = std::make_unique<Vcl::TBitmap>();
        plates[i]->Assign(*blank[i]);
      }
      TRowGate ready;
      std::thread maker([&] {
        for (int y = 0; y < height; ++y) {
          // Abandon has to be called before the thread ends: the writer may be waiting for rows
          // that will not come, and this is what makes its wait return false. With 300 rows the
          // thread stops at row 150, when 147 rows have been opened.
          if (abandon && y == height / 2) return ready.Abandon();
          for (int i = 0; i < 4; ++i) {
            std::memcpy(plates[i]->GetScanline(y), made[i]->GetScanline(y), 3 * width);
          }
          // Opens the rows only after they have been copied into all four plates. The last row is
          // opened on its own account, as 300 and 600 are no multiples of 7 and the writer would
          // otherwise wait for the end without limit.
          if ((y + 1) % 7 == 0 || y + 1 == height) ready.Open(static_cast<std::uint32_t>(y + 1));
        }
      });
      const auto write = [&] {
        writer.Write({plates[0].get(), plates[1].get(), plates[2].get(), plates[3].get()}, outs,
                     [&](std::uint32_t rows) { return ready.WaitFor(rows); });
      };
      if (abandon) {
        EXPECT_THROW(write(), Vcl::EInvalidGraphicOperation);
      } else {
        write();
      }
      // The thread writes to the plates and the gate, so it has to end before they are compared or
      // destroyed.
      maker.join();
      for (int i = 0; i < 4 && !abandon; ++i) {
        // The TIFF writer fills only the first stream; the other three stay empty and have nothing
        // to compare.
        if (outs[i].GetBytes().empty()) continue;
        EXPECT_EQ(LoadBytes(outs[i].GetBytes()).Rgb, Ink(*made[i])) << "plate " << i;
      }
    }
  }
}

TEST_F(FormatsTest, PlateTiffRoundTrips) {
  const auto plate = MakePlate(300, 70, 9);
  Vcl::TMemoryStream out;
  WritePlateTiff(*plate, out, /*threads=*/3);
  const TLoaded back = LoadBytes(out.GetBytes());
  EXPECT_EQ(back.Format, Vcl::pf8bit);
  EXPECT_EQ(back.Rgb, Ink(*plate));
}

TEST_F(FormatsTest, PlateTiffRoundTripsWithEveryDeflateAndThreadCount) {
  // Noise and flat runs, an odd width, several strips with a shorter last one.
  const auto plate = MakePlate(1001, 600, 4);
  std::mt19937 random(8);
  // The upper half becomes noise, which hardly compresses, while the lower half keeps MakePlate's
  // slopes, so strips of very different compressed sizes follow each other in one file. As above,
  // only the first byte of each pixel counts.
  for (int y = 0; y < 300; ++y) {
    std::uint8_t* row = plate->GetScanline(y);
    for (int x = 0; x < 1001 * 3; ++x) row[x] = static_cast<std::uint8_t>(random());
  }
  const std::string path = Testing::Scratch("plate.tif");
  for (const TDeflateCase& c : DeflateCases()) {
    std::vector<std::uint8_t> first;
    for (int threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message()
                   << (c.Library == Detail::TDeflateLibrary::Isal ? "ISA-L " : "zlib ") << c.Level
                   << ", threads " << threads);
      Vcl::TMemoryStream out;
      Detail::WritePlateTiffWith(*plate, out, threads, {}, {c.Library, c.Level, c.Strategy});
      if (threads > 1) {
        // ISA-L's bytes can differ when several threads compress at once (see PngWriter.cpp).
        if (c.Library == Detail::TDeflateLibrary::Zlib) {
          EXPECT_EQ(out.GetBytes(), first);
        }
        EXPECT_EQ(LoadBytes(out.GetBytes()).Rgb, Ink(*plate));
        continue;
      }
      first = out.GetBytes();
      EXPECT_EQ(LoadBytes(first).Rgb, Ink(*plate));
      // An independent reader agrees.
      {
        Vcl::TFileStream file(path, Vcl::fmCreate);
        file.WriteBuffer(first.data(), static_cast<std::int64_t>(first.size()));
      }
      EXPECT_EQ(MagickRgb(path), Ink(*plate));
    }
  }
}

// Reads the file back with libtiff itself and then with ImageMagick, as TPicture refuses CMYK
// files.
TEST_F(FormatsTest, CmykTiffIsSeparatedDeflate) {
  std::array<std::unique_ptr<Vcl::TBitmap>, 4> plates;
  for (int i = 0; i < 4; ++i) plates[i] = MakePlate(120, 90, 11 + i);
  const std::string path = Testing::Scratch("cmyk.tif");
  {
    // The block closes the file before libtiff opens it by its name.
    Vcl::TFileStream file(path, Vcl::fmCreate);
    WriteCmykTiff({plates[0].get(), plates[1].get(), plates[2].get(), plates[3].get()}, file,
                  /*threads=*/3);
  }
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::uint16_t photometric = 0, inkset = 0, samples = 0, bits = 0, compression = 0, planar = 0;
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
  EXPECT_EQ(inkset, INKSET_CMYK);
  EXPECT_EQ(samples, 4);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
  // These stop the case when the size is wrong, since the loops below index the plates and the row
  // by it.
  ASSERT_EQ(width, 120u);
  ASSERT_EQ(height, 90u);
  std::vector<std::uint8_t> row(TIFFScanlineSize(tif));
  bool same = true;
  // The rows are read in ascending order, as libtiff needs for compressed strips. The 120 * 90 * 4
  // = 43200 comparisons are gathered in one flag, so a wrong file gives one failure and not
  // thousands.
  for (std::uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1);
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int i = 0; i < 4; ++i) {
        same &= row[4 * x + i] == plates[i]->GetScanline(static_cast<int>(y))[3 * x];
      }
    }
  }
  EXPECT_TRUE(same);
  TIFFClose(tif);

  // Prepress tools see CMYK: ImageMagick agrees on the kind and on every ink value.
  const std::vector<std::uint8_t> kind =
      RunCommand("identify -format '%[colorspace] %z %C %[tiff:photometric]' '" + path + "'");
  EXPECT_EQ(std::string(kind.begin(), kind.end()), "CMYK 8 Zip separated");
  std::vector<std::uint8_t> inks;
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      for (int i = 0; i < 4; ++i) inks.push_back(plates[i]->GetScanline(y)[3 * x]);
    }
  }
  EXPECT_EQ(RunCommand("convert '" + path + "' -depth 8 cmyk:-"), inks);
}

// A stream that takes a number of bytes and then fails like a full disk.
class TFullStream : public Vcl::TMemoryStream {
 public:
  explicit TFullStream(std::int64_t room) : room_(room) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Takes what still fits: with room for 20 bytes and the position at 15, a write of 10 gives 5,
    // and the next gives 0. WriteBuffer turns such a short write into EWriteError.
    const std::int64_t n = std::min(count, room_ - GetPosition());
    return n <= 0 ? 0 : TMemoryStream::Write(buffer, n);
  }

 private:
  std::int64_t room_;
};

TEST_F(FormatsTest, WriteFailuresRaise) {
  const auto plate = MakePlate(200, 200, 1);
  const std::array<const Vcl::TBitmap*, 4> four = {plate.get(), plate.get(), plate.get(),
                                                   plate.get()};
  const std::vector<std::pair<std::string, std::function<void(Vcl::TStream&)>>> writers = {
      {"plate png", [&](Vcl::TStream& s) { WritePlatePng(*plate, s, 2); }},
      {"four pngs",
       [&](Vcl::TStream& s) {
         // The failing stream is the second of four and the others have room enough, so the error
         // of a single plate has to come through although the rest succeed.
         std::array<Vcl::TMemoryStream, 3> fine;
         WritePlatesPng(four, {&fine[0], &s, &fine[1], &fine[2]}, 3);
       }},
      {"rgb png", [&](Vcl::TStream& s) { WriteRgbPng(*plate, s); }},
      {"plate tiff", [&](Vcl::TStream& s) { WritePlateTiff(*plate, s); }},
      {"cmyk tiff", [&](Vcl::TStream& s) { WriteCmykTiff(four, s, 3); }},
  };
  for (const auto& [name, write] : writers) {
    // Room 0 fails on the first byte and 20 within the leading bytes of the file. 3000 fails in
    // the compressed data: the plate's 29 noise columns alone are 5800 bytes that hardly shrink.
    for (std::int64_t room : {0, 20, 3000}) {
      SCOPED_TRACE(::testing::Message() << name << ", room " << room);
      TFullStream stream(room);
      EXPECT_THROW(write(stream), Vcl::EWriteError);
    }
  }
}

// A TIFF of 1 x 1 grey pages whose values are first, first + 10, ...
Vcl::TMemoryStream GreyPages(int pages, int first) {
  // libtiff writes to a named file here; the bytes are then taken into memory and the file is
  // removed, so the next call can use the same name.
  const std::string path = Testing::Scratch("pages.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  for (int p = 0; p < pages; ++p) {
    // The value has to stay within a byte: the last of six pages from 100 on is 150.
    std::uint8_t value = static_cast<std::uint8_t>(first + 10 * p);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFWriteScanline(tif, &value, 0, 0);
    // Ends the page; the fields set after this belong to the next one.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  Vcl::TMemoryStream stream;
  stream.LoadFromFile(path);
  std::remove(path.c_str());
  return stream;
}

TEST_F(FormatsTest, EveryPageOfATiffIsItselfInWhateverOrderPagesAndFilesComeIn) {
  Vcl::TMemoryStream a = GreyPages(6, 0);
  Vcl::TMemoryStream b = GreyPages(6, 100);  // of the same size
  ASSERT_EQ(a.GetSize(), b.GetSize());
  // Loads one page and returns its only sample. The scope has to live until the load is over, and
  // the stream is rewound because the load before left it somewhere else.
  const auto value = [](Vcl::TMemoryStream& stream, unsigned page) {
    const TScopedPage scoped(page);
    stream.SetPosition(0);
    Vcl::TPicture picture;
    picture.LoadFromStream(stream);
    return int{picture.GetBitmap()->GetScanline(0)[0]};
  };
  struct Load {
    bool FromB;
    unsigned Page;
  };
  // Goes forward, skips, goes back and changes between the two files. They have the same size, so
  // anything a reader remembers about one of them must not be taken for the other by the size
  // alone.
  const std::vector<Load> loads = {{false, 0}, {false, 1}, {false, 2}, {false, 4}, {false, 5},
                                   {false, 3}, {true, 1},  {true, 2},  {false, 2}, {true, 3},
                                   {true, 5},  {false, 1}, {false, 0}, {true, 4}};
  for (const Load& l : loads) {
    SCOPED_TRACE((l.FromB ? "b page " : "a page ") + std::to_string(l.Page));
    // Each page's value names its file and its place: page 3 of b must give 130.
    EXPECT_EQ(value(l.FromB ? b : a, l.Page), (l.FromB ? 100 : 0) + 10 * static_cast<int>(l.Page));
  }
  // Pages are counted from 0 in the code and from 1 in the message, so page 6 of six pages is
  // reported as page 7.
  EXPECT_THAT([&] { value(a, 6); },
              ::testing::ThrowsMessage<Vcl::EInvalidGraphic>(HasSubstr("there is no page 7")));
  // A refused page must not spoil the pages that are there.
  EXPECT_EQ(value(a, 5), 50);
}

// A tag outside the pixels whose values lie past the end of the file is named in a note, and the
// page is read without it, as a bitmap or, CMYK, as its channels. The files' samples are
// (7 i + 40) mod 256, sample by sample.
TEST_F(FormatsTest, TiffTagsPastTheEndAreNotedAndThePageIsRead) {
  const struct {
    std::string File;
    unsigned Samples;
  } cases[] = {{"tags-past-end.tif", 3}, {"cmyk-tags-past-end.tif", 4}};
  const std::vector<std::string> expected_notes = {
      "its WhitePoint tag (318) lies past the end of the file: ignored",
      "its PrimaryChromaticities tag (319) lies past the end of the file: ignored"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    std::vector<std::string> notes;
    const TScopedNotes scoped([&](const std::string& note) { notes.push_back(note); });
    Vcl::TMemoryStream stream;
    stream.LoadFromFile(kOwn + c.File);
    std::vector<unsigned> samples;
    TChannelImage channels;
    // The channels are tried first; they are given for the CMYK file. For the RGB file the call
    // returns false and may have moved the stream, hence the rewind before the picture is loaded.
    if (ReadPictureChannels(stream, channels)) {
      for (std::uint32_t y = 0; y < channels.Height; ++y) {
        samples.insert(samples.end(), channels.Row(y), channels.Row(y) + channels.Stride);
      }
    } else {
      stream.SetPosition(0);
      Vcl::TPicture picture;
      picture.LoadFromStream(stream);
      const std::vector<std::uint8_t> rgb = BitmapRgb(*picture.GetBitmap());
      samples.assign(rgb.begin(), rgb.end());
    }
    // The pictures have 4 * 2 pixels. The last sample of the CMYK file, i = 31, is 7 * 31 + 40 =
    // 257, which wraps to 1.
    std::vector<unsigned> expected(4 * 2 * c.Samples);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = (7 * i + 40) % 256;
    EXPECT_EQ(samples, expected);
    // Exactly two notes, also for the RGB file, which is looked at twice: the attempt at its
    // channels must not report tags that the load then reports again.
    EXPECT_EQ(notes, expected_notes);
  }
}

// A TIFF of 2 x 2 pages, grey and CMYK by turns: page p's samples are all p.
Vcl::TMemoryStream GreyAndCmykPages(int pages) {
  const std::string path = Testing::Scratch("mixed.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  for (int p = 0; p < pages; ++p) {
    const bool cmyk = p % 2 == 1;
    // Two pixels take 8 samples on a CMYK page and 2 on a grey one. The value is the page's
    // number, so there can be at most 256 pages.
    const std::vector<std::uint8_t> row(cmyk ? 8 : 2, static_cast<std::uint8_t>(p));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, cmyk ? 4 : 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_MINISBLACK);
    for (std::uint32_t y = 0; y < 2; ++y) {
      // The cast is needed because libtiff's function takes a pointer to bytes that are not const;
      // the next row is written from the same vector.
      TIFFWriteScanline(tif, const_cast<std::uint8_t*>(row.data()), y, 0);
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  Vcl::TMemoryStream stream;
  stream.LoadFromFile(path);
  std::remove(path.c_str());
  return stream;
}

// A stream in memory that counts the calls made on it.
class TCountingStream : public Vcl::TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  std::int64_t Read(void* buffer, std::int64_t count) override {
    ++Calls;
    return TMemoryStream::Read(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, Vcl::TSeekOrigin origin) override {
    ++Calls;
    return TMemoryStream::Seek(offset, origin);
  }
  // Reads and seeks are added up together, in place of a time that would change from run to run.
  std::uint64_t Calls = 0;
};

// Pages read as the tool reads them, the channels tried first and the bitmap when they are not a
// CMYK page's: each page costs the same reads and seeks, however many pages come before it.
TEST_F(FormatsTest, EachPageOfATiffCostsTheSameWhereverItIs) {
  const auto calls = [](int pages) {
    TCountingStream stream(GreyAndCmykPages(pages).GetBytes());
    for (int p = 0; p < pages; ++p) {
      SCOPED_TRACE("page " + std::to_string(p));
      const TScopedPage scoped(static_cast<unsigned>(p));
      stream.SetPosition(0);
      TChannelImage channels;
      if (ReadPictureChannels(stream, channels)) {
        EXPECT_EQ(p % 2, 1);
        // The last sample of the second row, so a page that was read only in part does not pass.
        EXPECT_EQ(channels.Row(1)[7], p);
        continue;
      }
      EXPECT_EQ(p % 2, 0);
      stream.SetPosition(0);
      Vcl::TPicture picture;
      picture.LoadFromStream(stream);
      EXPECT_EQ(picture.GetBitmap()->GetScanline(1)[1], p);
    }
    return stream.Calls;
  };
  // Opening the file again at every page, and walking to it, cost 3.4 times as much for 80 pages
  // as for 40.
  const std::uint64_t forty = calls(40), eighty = calls(80);
  RecordProperty("calls",
                 std::to_string(forty) + " for 40 pages, " + std::to_string(eighty) + " for 80");
  // A fixed cost c and k calls a page give c + 80k, which is no more than twice c + 40k. Walking
  // through the earlier pages each time would grow with the square of the number and go over the
  // bound.
  EXPECT_LE(eighty, 2 * forty);
}

}  // namespace
}  // namespace Tintsep
