// The public BMP suite against ImageMagick, our own writer against our reader and ImageMagick, and
// the malformed files in testdata/bmp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

// The file helpers after the library's headers: on Windows they bring the system's header,
// whose macros would rename the library's declarations.
#include "FileTestKit.h"

namespace Vcl {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(TINTSEP_SUITES) / "bmpsuite";
const fs::path kMalformed = fs::path(TINTSEP_SOURCE_DIR) / "testdata" / "bmp";

// A missing folder gives an empty list rather than an exception, so callers assert that the list
// is not empty; otherwise their loops would pass without checking a picture. Subfolders are not
// searched.
std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".bmp") files.push_back(e.path());
  // Directory iteration order is unspecified; sorting keeps the order of traces and failures the
  // same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Returns the picture as ImageMagick decodes it: red, green, blue bytes, rows from the top.
std::vector<std::uint8_t> Oracle(const fs::path& file) {
  // The rgb: output has no header, so width and height are not in it and only the byte count can
  // show a size mismatch. Error text is dropped, and a failed conversion shows up as missing
  // bytes.
  const std::string command = "convert '" + file.string() + "' -depth 8 rgb:- 2>/dev/null";
  std::vector<std::uint8_t> bytes;
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty vector is the failure signal; SameAsOracle turns it into a message of its own.
  if (pipe == nullptr) return bytes;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  ::pclose(pipe);
  return bytes;
}

// One pixel in a form gtest can compare and print.
struct Rgb8 {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Rgb8& c) {
    // Widened to int because a stream prints std::uint8_t as a character, not as a number.
    return o << int{c.r} << "," << int{c.g} << "," << int{c.b};
  }
};

// Returns the bitmap at 24 bits as red, green, blue bytes, rows from the top.
std::vector<std::uint8_t> Rgb(const TBitmap& source) {
  // SetPixelFormat converts in place, so the work is done on a copy and the caller's bitmap keeps
  // its format.
  TBitmap b;
  b.Assign(source);
  b.SetPixelFormat(pf24bit);
  std::vector<std::uint8_t> rgb;
  // The cast comes before the multiplications so that the product is computed as std::size_t, not
  // int.
  rgb.reserve(3 * static_cast<std::size_t>(b.GetWidth()) * b.GetHeight());
  for (int y = 0; y < b.GetHeight(); ++y) {
    const std::uint8_t* p = b.GetScanline(y);
    // Scanlines hold blue, green, red, so the bytes are swapped here. The pointer is fetched again
    // for each row and steps over whole pixels only, so row padding never gets into the result.
    for (int x = 0; x < b.GetWidth(); ++x, p += 3) rgb.insert(rgb.end(), {p[2], p[1], p[0]});
  }
  return rgb;
}

// Compares with the oracle, describing the first difference.
testing::AssertionResult SameAsOracle(const TBitmap& b, const fs::path& file) {
  const std::vector<std::uint8_t> want = Oracle(file);
  const std::vector<std::uint8_t> got = Rgb(b);
  // Tested before the sizes, so that an absent or failing convert is reported as such and not as a
  // size mismatch.
  if (want.empty()) return testing::AssertionFailure() << "ImageMagick gave nothing";
  // Equal sizes are also what makes indexing want by got's positions valid below.
  if (want.size() != got.size())
    return testing::AssertionFailure()
           << "ImageMagick gave " << want.size() << " bytes, we " << got.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      // Turns the byte index back into a position. With width 13, byte 44 is pixel 14, which is
      // column 1 of row 1, and channel 2, blue.
      const std::size_t px = i / 3, w = static_cast<std::size_t>(b.GetWidth());
      return testing::AssertionFailure()
             << "pixel (" << px % w << ", " << px / w << ") channel " << i % 3 << ": "
             << int{got[i]} << ", ImageMagick " << int{want[i]};
    }
  return testing::AssertionSuccess();
}

// Loads the file; returns "" or the message of a clean rejection, and fails on anything else.
std::string LoadOrReject(TBitmap& b, const fs::path& file) {
  try {
    // A successful load must return the empty string, since callers tell the two outcomes apart by
    // that alone.
    b.LoadFromFile(file.string());
    return {};
  } catch (const EInvalidGraphic& e) {
    return e.what();
  } catch (const EOutOfResources& e) {
    return e.what();
  } catch (const std::exception& e) {
    // Records the failure without throwing, so the caller's loop goes on to the next file. The two
    // handlers above must stay first, or this one would take their exceptions as well.
    ADD_FAILURE() << "not a clean rejection: " << e.what();
    return e.what();
  }
}

// A rejected file ends the test at once because there are no pixels to compare, while a wrong
// pixel is only recorded and the remaining files still run.
TEST(BmpSuite, GoodFilesDecodeToImageMagicksPixels) {
  const auto files = Files(kSuite / "g");
  ASSERT_FALSE(files.empty()) << kSuite;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    TBitmap b;
    const std::string rejected = LoadOrReject(b, f);
    ASSERT_EQ(rejected, "");
    EXPECT_TRUE(SameAsOracle(b, f));
  }
}

// For each file the load must fail, the message must begin with the file's path, and the bitmap
// must be left empty. LoadOrReject adds the check on the exception's type.
TEST(BmpSuite, BadFilesAreRejectedCleanly) {
  const auto files = Files(kSuite / "b");
  ASSERT_FALSE(files.empty()) << kSuite;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    TBitmap b;
    const std::string message = LoadOrReject(b, f);
    EXPECT_NE(message, "") << "decoded";
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test for the path prefix.
    EXPECT_EQ(message.rfind(f.string() + ": ", 0), 0u) << message;
    EXPECT_TRUE(b.Empty());  // nothing half-loaded
  }
}

// Both outcomes are accepted here; what fails is an exception of another type, reported by
// LoadOrReject, or a load that succeeds without leaving a usable picture.
TEST(BmpSuite, QuestionableFilesDecodeOrAreRejectedCleanly) {
  const auto files = Files(kSuite / "q");
  ASSERT_FALSE(files.empty()) << kSuite;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    TBitmap b;
    const std::string message = LoadOrReject(b, f);
    if (message.empty()) {
      EXPECT_FALSE(b.Empty());
      // Converting goes through the decoded pixels, so storage that was set up wrongly has a
      // chance to show itself even though no expected picture is compared.
      EXPECT_NO_THROW(b.SetPixelFormat(pf24bit));
    }
  }
}

// FNV-1a 64 of the bytes, as scripts/peer-digests.sh computes it.
std::string Fnv1a64(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  // The exclusive or comes before the multiplication, which is what separates FNV-1a from FNV-1.
  // The product wraps modulo 2^64, as the hash requires.
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  // Sixteen hex digits and the terminator. Leading zeros are kept, because the text is compared
  // with the recorded digest as a string.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// Questionable files whose decoding we can state exactly. Readers disagree on these, so what
// ImageMagick once decoded of them is a committed record, not asked of the installed one.
TEST(BmpSuite, QuestionableFilesDecodeAsRecorded) {
  std::ifstream table(fs::path(TINTSEP_SUITES) / "bmpsuite-q.digests");
  ASSERT_TRUE(table) << "no bmpsuite-q.digests";
  int rows = 0;
  for (std::string line; std::getline(table, line);) {
    // Blank lines and lines starting with # are not rows and are not counted.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, digest;
    int width = 0, height = 0;
    // A row holds the path below the suite folder, width, height and digest, separated by white
    // space. The digest covers the output of Rgb, so it does not depend on the format the bitmap
    // was loaded in.
    fields >> file >> width >> height >> digest;
    SCOPED_TRACE(file);
    ++rows;
    TBitmap b;
    ASSERT_EQ(LoadOrReject(b, kSuite / file), "");
    EXPECT_EQ(b.GetWidth(), width);
    EXPECT_EQ(b.GetHeight(), height);
    EXPECT_EQ(Fnv1a64(Rgb(b)), digest);
  }
  // Without the count, a table holding only comments would pass.
  EXPECT_GT(rows, 0);
}

// OS/2 headers of every size and an oversized colour table around the plain picture: ImageMagick
// misreads the OS/2 v2 64-byte header's colour table, so they are held to our reading of the good
// file, which is held to ImageMagick's.
TEST(BmpSuite, QuestionableHeadersGiveThePlainPicture) {
  TBitmap plain;
  ASSERT_EQ(LoadOrReject(plain, kSuite / "g/pal8.bmp"), "");
  for (const char* file :
       {"q/pal8os2-sz.bmp", "q/pal8os2-hs.bmp", "q/pal8os2v2.bmp", "q/pal8os2v2-sz.bmp",
        "q/pal8os2v2-16.bmp", "q/pal8os2v2-40sz.bmp", "q/pal8oversizepal.bmp"}) {
    SCOPED_TRACE(file);
    TBitmap b;
    ASSERT_EQ(LoadOrReject(b, kSuite / file), "");
    // Compared as a bool so that a mismatch does not make gtest print two byte vectors.
    EXPECT_TRUE(Rgb(b) == Rgb(plain));
  }
}

// Each text is searched for as a part of the message, so the path in front and details behind are
// free to vary. A file that decodes gives an empty message and fails here too.
TEST(BmpSuite, RejectionsNameTheField) {
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"b/badbitcount.bmp", "BMP: biBitCount 30000 is not supported"},
      {"b/badplanes.bmp", "BMP: biPlanes 30000 is not 1"},
      {"b/badwidth.bmp", "BMP: biWidth -127 is not positive"},
      {"b/badheadersize.bmp", "BMP: info header size 66 is not supported"},
      {"b/shortfile.bmp", "BMP: pixel data truncated: 211 of 1024 bytes"},
      {"b/badfilesize.bmp", "BMP: bfSize 2111692253 is past the end of the file (1086 bytes)"},
      {"b/badpalettesize.bmp", "BMP: colour table of 305402420 entries (biClrUsed)"},
      {"b/pal8badindex.bmp", "past the colour table of 101 entries"},
      {"b/rgb16-880.bmp", "BMP: blue bit mask is 0"},
      {"b/rletopdown.bmp", "BMP: RLE-compressed pictures cannot be top-down"},
      {"b/reallybig.bmp", "picture of 3000000 x 2000000 pixels (6000000000000) is over the limit"},
      {"q/rgba64.bmp", "BMP: biBitCount 64"},
      {"q/rgb24jpeg.bmp", "BMP: embedded JPEG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TBitmap b;
    const std::string m = LoadOrReject(b, kSuite / c.file);
    EXPECT_NE(m.find(c.says), std::string::npos) << m;
  }
}

// A BMP in memory: 40-byte header, then the tables and the pixel bytes as given.
std::vector<std::uint8_t> MakeBmp(std::int32_t w, std::int32_t h, int bits,
                                  std::uint32_t compression,
                                  const std::vector<std::uint8_t>& tables,
                                  const std::vector<std::uint8_t>& pixels,
                                  std::uint32_t colours = 0) {
  std::vector<std::uint8_t> f;
  // Both helpers append the low byte first, as BMP fields are stored; u32 writes its low half and
  // then its high half.
  auto u16 = [&](std::uint32_t v) { f.insert(f.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // 54 is the 14-byte file header plus the 40-byte info header. With four colours the tables take
  // 16 bytes and the pixels start at 70.
  const auto offset = static_cast<std::uint32_t>(54 + tables.size());
  f.insert(f.end(), {'B', 'M'});
  u32(offset + static_cast<std::uint32_t>(pixels.size())), u32(0), u32(offset);
  // The comma operator runs these calls from left to right, so their order is the order of the
  // fields in the file. The image size is written as 0. Callers supply rows already padded to four
  // bytes and, for a positive height, bottom row first.
  u32(40), u32(static_cast<std::uint32_t>(w)), u32(static_cast<std::uint32_t>(h)), u16(1),
      u16(static_cast<std::uint32_t>(bits)), u32(compression), u32(0), u32(2835), u32(2835),
      u32(colours), u32(0);
  f.insert(f.end(), tables.begin(), tables.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// Least significant byte first, so a colour written as 0xRRGGBB comes out as blue, green, red, 0,
// the order of a BMP colour table: 0xFF0000 becomes 00 00 FF 00.
std::vector<std::uint8_t> Le32(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t v : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return bytes;
}

TEST(BmpReader, TwoBitPixelsBecomeFourBitWithTheFilesColours) {
  // 5 x 2, top row 0 1 2 3 0, bottom row 3 3 2 1 1 (stored first); the file's 4 colours are
  // padded with black to 16.
  const std::vector<std::uint8_t> table = Le32({0x000000, 0x0000FF, 0x00FF00, 0xFF0000});
  // The leftmost pixel is in the highest two bits: 0xF9 is 11 11 10 01, or 3 3 2 1, and the top
  // bits of 0x40 give the fifth pixel, 1. In the same way 0x1B is 0 1 2 3. Zeros pad each row to
  // four bytes.
  const std::vector<std::uint8_t> pixels = {0xF9, 0x40, 0, 0, 0x1B, 0x00, 0, 0};
  TMemoryStream s(MakeBmp(5, 2, 2, 0, table, pixels, 4));
  TBitmap b;
  b.LoadFromStream(s);
  ASSERT_EQ(b.GetPixelFormat(), pf4bit);
  ASSERT_EQ(b.GetPalette().size(), 16u);
  // The members run blue, green, red, reserved, so this is the file's last colour, pure red. Entry
  // 4 below is the first one the file does not supply.
  EXPECT_EQ(b.GetPalette()[3], (TRGBQuad{0, 0, 255, 0}));
  EXPECT_EQ(b.GetPalette()[4], (TRGBQuad{}));
  // Two pixels to a byte with the left one in the high half, so 0 1 2 3 becomes 0x01 0x23.
  EXPECT_EQ(b.GetScanline(0)[0], 0x01);
  EXPECT_EQ(b.GetScanline(0)[1], 0x23);
  // The fifth pixel is in the high half; the low half lies beyond the width, so its value is
  // masked out.
  EXPECT_EQ(b.GetScanline(0)[2] & 0xF0, 0x00);
  EXPECT_EQ(b.GetScanline(1)[0], 0x33);
  EXPECT_EQ(b.GetScanline(1)[1], 0x21);
  EXPECT_EQ(b.GetScanline(1)[2] & 0xF0, 0x10);
}

TEST(BmpReader, BitFieldChannelsWidenToEightBits) {
  // 4-4-4 in 16 bits: 1 -> 17, 15 -> 255; 10-10-10 in 32 bits: 512 -> 128, 1023 -> 255.
  const struct {
    int bits;
    std::vector<std::uint32_t> masks;
    std::vector<std::uint8_t> pixel;
    Rgb8 want;
  } cases[] = {
      {16, {0x0F00, 0x00F0, 0x000F}, {0x1F, 0x00, 0, 0}, {0, 17, 255}},
      {32,
       {0x3FF00000, 0x000FFC00, 0x000003FF},
       Le32({512u << 20 | 1023u << 10 | 1}),
       {128, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    // Compression 3 means bit fields: the three masks follow the 40-byte header in the order red,
    // green, blue, which is why they are passed as the tables.
    TMemoryStream s(MakeBmp(1, 1, c.bits, 3, Le32({c.masks[0], c.masks[1], c.masks[2]}), c.pixel));
    TBitmap b;
    b.LoadFromStream(s);
    EXPECT_EQ(b.GetPixelFormat(), pfCustom);
    // Loading keeps the file's own channel layout, so it is this conversion that widens the
    // channels to eight bits.
    b.SetPixelFormat(pf24bit);
    const std::uint8_t* p = b.GetScanline(0);
    EXPECT_EQ((Rgb8{p[2], p[1], p[0]}), c.want);
  }
}

// Our writer, for every format a bitmap can have, read back by us and by ImageMagick.
TEST(BmpWriter, EveryFormatRoundTrips) {
  TBitmap gradient;
  gradient.SetPixelFormat(pf24bit);
  // Thirteen pixels leave a partly used last byte at 1 and 4 bits, and 39 bytes at 24 bits need
  // one byte of padding, so the rows do not end on a convenient boundary.
  gradient.SetSize(13, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      std::uint8_t* p = gradient.GetScanline(y) + 3 * x;
      // The largest products are 20 * 12 = 240, 36 * 6 = 216 and 19 * 12 = 228, so no channel
      // wraps and each changes steadily across the picture.
      p[0] = static_cast<std::uint8_t>(20 * x), p[1] = static_cast<std::uint8_t>(36 * y),
      p[2] = static_cast<std::uint8_t>(255 - 19 * x);
    }
  std::vector<std::pair<std::string, std::unique_ptr<TBitmap>>> cases;
  for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    auto b = std::make_unique<TBitmap>();
    b->Assign(gradient);
    b->SetPixelFormat(f);
    cases.emplace_back("pixel format " + std::to_string(f), std::move(b));
  }
  // The custom format depends on channel masks, so these bitmaps come from suite files that carry
  // them instead of from a conversion of the gradient.
  for (const char* custom : {"g/rgb32bf.bmp", "q/rgb16-231.bmp"}) {
    auto b = std::make_unique<TBitmap>();
    b->LoadFromFile((kSuite / custom).string());
    ASSERT_EQ(b->GetPixelFormat(), pfCustom) << custom;
    cases.emplace_back(custom, std::move(b));
  }
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  const fs::path dir = fs::temp_directory_path() / ("bmpwriter." + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& [name, b] : cases) {
    SCOPED_TRACE(name);
    TMemoryStream s;
    b->SaveToStream(s);
    // Saving leaves the position after the written bytes, and loading starts at the current
    // position.
    s.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(s);
    ASSERT_EQ(back.GetPixelFormat(), b->GetPixelFormat());
    ASSERT_EQ(back.GetWidth(), b->GetWidth());
    ASSERT_EQ(back.GetHeight(), b->GetHeight());
    // The form with four iterators also compares the lengths, so a palette that came back shorter
    // or longer fails.
    EXPECT_TRUE(std::equal(back.GetPalette().begin(), back.GetPalette().end(),
                           b->GetPalette().begin(), b->GetPalette().end()));
    // Rounds the row up to whole bytes and leaves out the padding: 13 pixels take 2 bytes at 1
    // bit, 7 at 4 bits and 39 at 24 bits.
    const std::size_t bytes =
        (static_cast<std::size_t>(b->GetWidth()) * b->GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < b->GetHeight(); ++y)
      EXPECT_EQ(std::memcmp(back.GetScanline(y), b->GetScanline(y), bytes), 0) << "row " << y;
    const fs::path file = dir / "out.bmp";
    // The round trip alone would miss a mistake that reader and writer share, so the written file
    // is also decoded by ImageMagick.
    b->SaveToFile(file.string());
    // ImageMagick widens channels of 1 to 3 bits its own way.
    if (name != "q/rgb16-231.bmp") {
      EXPECT_TRUE(SameAsOracle(*b, file));
    }
  }
  fs::remove_all(dir);
}

// Each committed malformed file shows one fault; testdata/bmp/make.py writes them.
TEST(BmpReader, MalformedFilesAreRejectedNamingTheField) {
  // Some numbers follow from the header layout. A negative colour count of -1 reads as 4294967295
  // unsigned. The cut header is reported at offset 18, after the 14-byte file header and the
  // 4-byte size field, with 36 of its 40 bytes still due. The product of the two largest 32-bit
  // sizes needs 64-bit arithmetic.
  const struct {
    const char* file;
    bool resources;  // EOutOfResources rather than EInvalidGraphic
    const char* says;
  } cases[] = {
      {"width-times-height-overflow.bmp", true,
       "picture of 2147483647 x 2147483647 pixels (4611686014132420609) is over the limit"},
      {"8bpp-colorsused-negative.bmp", false,
       "BMP: colour table of 4294967295 entries (biClrUsed) runs past the pixel data"},
      {"offset-past-end.bmp", false,
       "BMP: pixel data offset 9000 is past the end of the file (70 bytes)"},
      {"truncated-pixels.bmp", false, "BMP: pixel data truncated: 16 of 32 bytes"},
      {"header-cut.bmp", false, "BMP: info header is truncated: 10 of 36 bytes at offset 18"},
      {"bitcount-7.bmp", false, "BMP: biBitCount 7 is not supported"},
      {"height-zero.bmp", false, "BMP: biHeight 0 is invalid"},
      {"mask-not-contiguous.bmp", false, "BMP: green bit mask 0x00000505 is not contiguous"},
      {"masks-overlap.bmp", false, "BMP: blue bit mask 0x000000FF overlaps another"},
      {"rle8-run-past-row.bmp", false, "BMP: RLE8 run of 5 pixels at pixel 0 of row 0"},
      {"rle8-literal-past-row.bmp", false, "BMP: RLE8 literal run of 9 pixels at pixel 0"},
      {"rle4-delta-past-bitmap.bmp", false, "BMP: RLE4 delta (0, 9)"},
      {"rle8-no-end.bmp", false, "BMP: RLE8 data ends without an end-of-bitmap code"},
      {"rle8-literal-cut.bmp", false, "BMP: RLE8 data ends without an end-of-bitmap code"},
      {"rle4-on-8bpp.bmp", false, "BMP: biCompression 2 (RLE4) needs biBitCount 4, not 8"},
      {"palette-index-past-table.bmp", false, "uses colour 2, past the colour table of 2 entries"},
      {"not-bmp.bmp", false, "BMP: signature is not \"BM\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path f = kMalformed / c.file;
    // Keeps a missing test file apart from one that the reader turned down.
    ASSERT_TRUE(fs::exists(f));
    TBitmap b;
    // LoadOrReject is not used here because it hides which exception was thrown, and that is part
    // of what is checked. Exceptions of other types leave the test body, and gtest reports them as
    // failures.
    try {
      b.LoadFromFile(f.string());
      ADD_FAILURE() << "decoded";
    } catch (const EOutOfResources& e) {
      EXPECT_TRUE(c.resources) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    } catch (const EInvalidGraphic& e) {
      EXPECT_FALSE(c.resources) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_TRUE(b.Empty());
  }
}

TEST(BmpReader, FailedLoadKeepsTheBitmap) {
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  b.SetSize(3, 2);
  // A marker in the old pixels, looked for again after the failed load.
  b.GetScanline(0)[0] = 9;
  // This file fails on its pixel data, after its headers have been read, so the reader must not
  // change the bitmap until decoding has succeeded.
  EXPECT_THROW(b.LoadFromFile((kMalformed / "truncated-pixels.bmp").string()), EInvalidGraphic);
  EXPECT_EQ(b.GetPixelFormat(), pf8bit);
  EXPECT_EQ(b.GetScanline(0)[0], 9);
}

TEST(BmpReader, ReadsFromTheStreamsPosition) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(2, 2);
  // The last byte of the last row, the red of the second pixel: two pixels of three bytes end at
  // index 5.
  b.GetScanline(1)[5] = 200;
  TMemoryStream s;
  s.WriteBuffer("junk", 4);
  b.SaveToStream(s);
  // The BMP starts at 4, so the pixel offset in its header has to be counted from there and not
  // from the start of the stream.
  s.SetPosition(4);
  TBitmap back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.GetScanline(1)[5], 200);
}

// Big rows stored as the bitmap stores them are mapped from the file rather than read: the pixels
// must be those read from memory, wherever the rows start in the file, and a change to the bitmap
// must never reach the file. A file without its last row's padding is read instead.
TEST(BmpReader, BigRowsMappedFromTheFileAreTheFilesAndChangesStayInTheBitmap) {
  const std::string folder = MakeTempFolder("bmp-mapped");
  struct TCase {
    const char* Name;
    std::int32_t Width;
    std::size_t Junk;  // bytes before the BMP in the file
    std::size_t Gap;   // bytes between the headers and the rows
    std::size_t Cut;   // bytes missing at the end
  };
  // At width 800 a row is 2400 bytes and needs no padding. At 801 it is 2403 bytes plus one of
  // padding, so cutting one byte removes just that and leaves every pixel in place.
  const TCase cases[] = {{"plain", 800, 0, 0, 0},
                         {"rows at an odd offset", 800, 0, 3, 0},
                         {"inside a bigger file", 800, 100, 0, 0},
                         {"last row's padding missing", 801, 0, 0, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(c.Width, 600);
    for (std::int32_t y = 0; y < 600; ++y) {
      // A step of 7 has no factor in common with 3, so the marks fall on all three channels in
      // turn. Adding y makes neighbouring rows differ, so a row read from the wrong place is
      // noticed.
      for (std::int32_t x = 0; x < 3 * c.Width; x += 7) {
        source.GetScanline(y)[x] = static_cast<std::uint8_t>(x * 31 + y);
      }
    }
    TMemoryStream saved;
    source.SaveToStream(saved);
    std::vector<std::uint8_t> bmp = saved.GetBytes();
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // A 24-bit picture has no colour table, so its rows start directly after the 54 header bytes
    // and the gap goes in there. A gap of 3 moves them to the odd offset 57.
    bmp.insert(bmp.begin() + 54, c.Gap, 0xEE);
    put32(10, static_cast<std::uint32_t>(54 + c.Gap));
    bmp.resize(bmp.size() - c.Cut);
    // The header fields for file size and image size are set after the cut, from the final length,
    // and before the junk goes in, because they describe the BMP alone. With width 800 and a gap
    // of 3 they are 1440057 and 1440000.
    put32(2, static_cast<std::uint32_t>(bmp.size()));
    put32(34, static_cast<std::uint32_t>(bmp.size() - 54 - c.Gap));
    bmp.insert(bmp.begin(), c.Junk, 'j');
    const std::string path = folder + "/picture.bmp";
    {
      // The inner scope closes the file before it is opened again for reading.
      TFileStream file(path, fmCreate);
      file.WriteBuffer(bmp.data(), static_cast<std::int64_t>(bmp.size()));
    }

    TBitmap from_file;
    {
      TFileStream file(path, fmOpenRead);
      file.SetPosition(static_cast<std::int64_t>(c.Junk));
      from_file.LoadFromStream(file);
    }  // the mapping outlives the stream
    // The same BMP without the leading junk, loaded from memory, serves as the reference for the
    // mapped pixels.
    TMemoryStream memory(
        std::vector<std::uint8_t>(bmp.begin() + static_cast<long>(c.Junk), bmp.end()));
    TBitmap from_memory;
    from_memory.LoadFromStream(memory);
    ASSERT_EQ(from_file.GetWidth(), c.Width);
    for (std::int32_t y = 0; y < 600; ++y) {
      ASSERT_EQ(std::memcmp(from_file.GetScanline(y), from_memory.GetScanline(y),
                            3 * static_cast<std::size_t>(c.Width)),
                0)
          << "row " << y;
    }
    // An exclusive or with 0xFF changes the byte whatever it held, so a write that reached the
    // file could not go unnoticed. The top and bottom rows cover both ends of the pixel data.
    from_file.GetScanline(0)[0] ^= 0xFF;
    from_file.GetScanline(599)[5] ^= 0xFF;
    // The file is read while from_file still exists, so its changed pixels are still in use at the
    // time of the comparison.
    TFileStream file(path, fmOpenRead);
    std::vector<std::uint8_t> after(bmp.size());
    file.ReadBuffer(after.data(), static_cast<std::int64_t>(after.size()));
    EXPECT_TRUE(after == bmp) << "the file changed";
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace Vcl
