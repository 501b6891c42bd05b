/*
 * Exercises TBitmap through its public calls: its pixel store, format conversions, copying, free
 * notifications, rows kept in a file, and reading a BMP's sides. Most pixel checks build a bitmap
 * with Make24, write through Put24 and read back through Get24, so they depend on the 24-bit row
 * layout those helpers assume. Conversion tests go from 24 bits to another format and back,
 * because colours can be compared directly only at 24 bits. Tests of packed formats write raw row
 * bytes instead. The tests share no state, and the file-backed ones are built only off Windows and
 * remove their own temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/Streams.h"
#include "vcl/SysUtils.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "FileTestKit.h"
#endif

namespace Vcl {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// Pixels are three bytes each, stored blue, green, red, so the order is the reverse of Rgb's. The
// bitmap must already be 24-bit; GetScanline checks y, but x is not checked here and must be below
// the width.
void Put24(TBitmap& bmp, int x, int y, Rgb c) {
  std::uint8_t* p = bmp.GetScanline(y) + 3 * x;
  p[0] = c.b, p[1] = c.g, p[2] = c.r;
}

Rgb Get24(const TBitmap& bmp, int x, int y) {
  const std::uint8_t* p = bmp.GetScanline(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

// Lets EXPECT_EQ compare colours; the stream operator after it makes a failed comparison print
// channels as numbers, since a uint8_t would otherwise print as a character.
bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
std::ostream& operator<<(std::ostream& o, Rgb c) {
  return o << "(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

// The format is set before the size, so a new bitmap has no pixels to convert when its rows are
// allocated.
void Make24(TBitmap& bmp, int w, int h) {
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(w, h);
}

TEST(Bitmap, StartsEmptyInDeviceFormat) {
  TBitmap b;
  EXPECT_EQ(b.GetWidth(), 0);
  EXPECT_EQ(b.GetHeight(), 0);
  EXPECT_EQ(b.GetPixelFormat(), pfDevice);
  EXPECT_EQ(b.GetBitsPerPixel(), 24);
  EXPECT_TRUE(b.Empty());
  // With a height of 0, even row 0 lies outside the bitmap.
  EXPECT_THROW(b.GetScanline(0), EInvalidGraphicOperation);
}

TEST(Bitmap, RowsAreBottomUpAndPaddedToFourBytes) {
  TBitmap b;
  Make24(b, 5, 3);
  // Five pixels take 15 bytes, which round up to the next multiple of four, 16.
  EXPECT_EQ(b.GetBytesPerRow(), 16u);
  // Row 0 is the top, stored last.
  EXPECT_EQ(b.GetScanline(0) - b.GetScanline(2), 2 * 16);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Get24(b, x, y), (Rgb{0, 0, 0}));
}

TEST(Bitmap, ScanlineOutsideRaisesNamingRowAndHeight) {
  TBitmap b;
  Make24(b, 4, 200);
  // These are one before the first row, the first past the last, and a row whose offset at 12
  // bytes a row would not fit in 32 bits, so the range must be checked on the row number itself.
  for (int row : {-1, 200, 1 << 30}) {
    SCOPED_TRACE(row);
    try {
      b.GetScanline(row);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_EQ(std::string(e.what()),
                "Scan line index out of range (row " + std::to_string(row) + ", height 200)");
    }
  }
}

// Fills a bitmap of any format with a byte pattern of the pixels' own bits.
std::uint8_t PatternByte(int x, int y) { return static_cast<std::uint8_t>(x * 7 + y * 13 + 1); }

TEST(Bitmap, ResizeKeepsTheTopLeftAndZeroesNewPixels) {
  for (TPixelFormat f : {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(f);
    TBitmap b;
    b.SetPixelFormat(f);
    b.SetSize(9, 5);
    const int bits = b.GetBitsPerPixel();
    // Rounds up to whole bytes: 9 pixels take 2 bytes at 1 bit and 5 bytes at 4 bits. Row padding
    // is left unwritten.
    const std::size_t row_bytes = (9 * bits + 7) / 8;
    for (int y = 0; y < 5; ++y)
      for (std::size_t i = 0; i < row_bytes; ++i) b.GetScanline(y)[i] = PatternByte(int(i), y);
    // Width 6 keeps whole pixels 0..5; then growing to 12 x 8 adds zero pixels.
    b.SetWidth(6);
    b.SetSize(12, 8);
    // At 1 bit a pixel the cut falls inside a byte. PatternByte(0, 0) is 1, whose only set bit is
    // pixel 7; that pixel is dropped at width 6 and must come back as 0 after growing.
    const int kept_bits = 6 * bits;
    for (int y = 0; y < 8; ++y) {
      const std::uint8_t* row = b.GetScanline(y);
      for (int bit = 0; bit < 12 * bits; ++bit) {
        // The leftmost pixel sits in a byte's highest bits, so bit 0 of a row has shift 7 and bit
        // 9 is in byte 1 with shift 6.
        const int byte = bit / 8, shift = 7 - bit % 8;
        const int got = (row[byte] >> shift) & 1;
        const int want = y < 5 && bit < kept_bits ? (PatternByte(byte, y) >> shift) & 1 : 0;
        ASSERT_EQ(got, want) << "row " << y << " bit " << bit;
      }
    }
  }
}

TEST(Bitmap, RowsOfNoPixelsStillHaveAddresses) {
  TBitmap b;
  Make24(b, 0, 3);
  EXPECT_TRUE(b.Empty());
  EXPECT_NE(b.GetScanline(2), nullptr);
  EXPECT_THROW(b.GetScanline(3), EInvalidGraphicOperation);
  b.SetWidth(2);  // grows from nothing
  // Byte 5 is the last byte of the second pixel, so both new pixels are within the row.
  EXPECT_EQ(b.GetScanline(2)[5], 0);
  // Converts once with pixels and once at width 0, where there is nothing to convert but the rows
  // must still have addresses.
  b.SetPixelFormat(pf8bit);
  b.SetWidth(0);
  b.SetPixelFormat(pf24bit);
  EXPECT_NE(b.GetScanline(0), nullptr);
}

TEST(Bitmap, NegativeSizeRaises) {
  TBitmap b;
  EXPECT_THROW(b.SetWidth(-1), EInvalidGraphicOperation);
  EXPECT_THROW(b.SetSize(3, -2), EInvalidGraphicOperation);
}

TEST(Bitmap, LargeBitmapsAreZeroAndKeepPixelsOnResize) {
  TBitmap b;
  Make24(b, 1500, 1200);  // over the mmap threshold
  Put24(b, 1499, 1199, {1, 2, 3});
  Put24(b, 0, 0, {4, 5, 6});
  EXPECT_EQ(Get24(b, 700, 600), (Rgb{0, 0, 0}));
  // Rows are stored bottom-up, so 100 more rows at the bottom shift each kept row by 450,000 bytes
  // from the start of the store (4500 bytes a row). The old corners must still be found at the
  // same coordinates.
  b.SetHeight(1300);
  EXPECT_EQ(Get24(b, 1499, 1199), (Rgb{1, 2, 3}));
  EXPECT_EQ(Get24(b, 0, 0), (Rgb{4, 5, 6}));
  EXPECT_EQ(Get24(b, 1499, 1299), (Rgb{0, 0, 0}));
}

// Blocks big enough to be faulted in on several threads at once are zero to the last byte.
TEST(Bitmap, BitmapsFaultedInOnSeveralThreadsAreZeroEverywhere) {
  TBitmap b;
  Make24(b, 4000, 3001);  // 36 MB: a few threads' worth
  // Takes both ends and the middle of the store; row 3000 is stored first and row 0 last.
  for (std::int32_t y : {0, 1, 1500, 2999, 3000}) {
    const std::uint8_t* row = b.GetScanline(y);
    EXPECT_EQ(std::count(row, row + b.GetBytesPerRow(), 0), static_cast<long>(b.GetBytesPerRow()))
        << "row " << y;
  }
  Put24(b, 3999, 3000, {7, 8, 9});
  EXPECT_EQ(Get24(b, 3999, 3000), (Rgb{7, 8, 9}));
}

// Colours each format holds exactly must survive 24 -> format -> 24.
TEST(Bitmap, PixelFormatRoundTripKeepsColoursTheFormatHolds) {
  // The 15- and 16-bit colours are exact steps of their channels: 132 is 16/31 of 255 rounded, and
  // 66 is 8/31. Green has six bits in pf16bit, hence 65, which is 16/63 of 255.
  const struct {
    TPixelFormat format;
    std::vector<Rgb> colours;
  } cases[] = {
      {pf1bit, {{0, 0, 0}, {255, 255, 255}}},
      {pf4bit, {{0, 0, 0}, {128, 0, 0}, {192, 192, 192}, {0, 255, 255}, {255, 255, 255}}},
      {pf8bit, {{0, 0, 0}, {51, 102, 153}, {255, 0, 204}, {255, 255, 255}}},
      {pf15bit, {{0, 0, 0}, {255, 255, 255}, {8, 16, 255}, {132, 66, 33}}},
      {pf16bit, {{0, 0, 0}, {255, 255, 255}, {8, 4, 255}, {132, 65, 33}}},
      {pf32bit, {{1, 2, 3}, {250, 128, 7}}},
      {pfDevice, {{1, 2, 3}, {250, 128, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    TBitmap b;
    Make24(b, static_cast<int>(c.colours.size()), 2);
    // The colours go in row 1 and row 0 stays black, so a conversion that mixes up the rows shows.
    for (std::size_t i = 0; i < c.colours.size(); ++i) Put24(b, int(i), 1, c.colours[i]);
    b.SetPixelFormat(c.format);
    EXPECT_EQ(b.GetPixelFormat(), c.format);
    b.SetPixelFormat(pf24bit);
    for (std::size_t i = 0; i < c.colours.size(); ++i) {
      EXPECT_EQ(Get24(b, int(i), 1), c.colours[i]) << i;
      EXPECT_EQ(Get24(b, int(i), 0), (Rgb{0, 0, 0})) << i;
    }
  }
}

TEST(Bitmap, FewerBitsTakeTheNearestStandardColour) {
  // The expected colours are the closest by squared distance too: {200, 10, 10} is 3225 from {255,
  // 0, 0} but 5384 from the darker {128, 0, 0}.
  const struct {
    TPixelFormat format;
    Rgb in, out;
  } cases[] = {
      {pf1bit, {100, 100, 100}, {0, 0, 0}},
      {pf1bit, {200, 120, 130}, {255, 255, 255}},
      {pf4bit, {200, 10, 10}, {255, 0, 0}},
      {pf4bit, {100, 110, 120}, {128, 128, 128}},
      {pf8bit, {60, 100, 140}, {51, 102, 153}},
      {pf8bit, {131, 131, 129}, {131, 131, 131}},  // a ramp grey beats the cube
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.in);
    TBitmap b;
    Make24(b, 1, 1);
    Put24(b, 0, 0, c.in);
    b.SetPixelFormat(c.format);
    b.SetPixelFormat(pf24bit);
    EXPECT_EQ(Get24(b, 0, 0), c.out);
  }
}

TEST(Bitmap, IndexedToTrueColourGoesThroughTheColourTable) {
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  b.SetSize(3, 1);
  const std::array<TRGBQuad, 3> table = {TRGBQuad{10, 20, 30}, TRGBQuad{40, 50, 60},
                                         TRGBQuad{70, 80, 90}};
  b.SetPalette(table);
  EXPECT_EQ(b.GetPalette().size(), 256u);
  EXPECT_EQ(b.GetPalette()[3], (TRGBQuad{}));  // the rest is black
  std::uint8_t* row = b.GetScanline(0);
  // The indices are out of order, so the colours can come out right only by lookup. Table entries
  // hold blue first: index 2 is {70, 80, 90}, which reads as Rgb {90, 80, 70}.
  row[0] = 2, row[1] = 0, row[2] = 1;
  b.SetPixelFormat(pf24bit);
  EXPECT_EQ(Get24(b, 0, 0), (Rgb{90, 80, 70}));
  EXPECT_EQ(Get24(b, 1, 0), (Rgb{30, 20, 10}));
  EXPECT_EQ(Get24(b, 2, 0), (Rgb{60, 50, 40}));
  EXPECT_THROW(b.SetPalette(table), EInvalidGraphicOperation);  // no table at 24 bits
}

TEST(Bitmap, MorePaletteBitsKeepIndicesAndColours) {
  for (TPixelFormat from : {pf1bit, pf4bit}) {
    for (TPixelFormat to : {pf4bit, pf8bit}) {
      if (to == from) continue;
      SCOPED_TRACE(testing::Message() << from << " -> " << to);
      TBitmap b;
      b.SetPixelFormat(from);
      b.SetSize(3, 1);
      const std::array<TRGBQuad, 2> table = {TRGBQuad{1, 2, 3}, TRGBQuad{7, 8, 9}};
      b.SetPalette(table);
      b.GetScanline(0)[0] = from == pf1bit ? 0xA0 : 0x10;  // pixels 1 0 1 / 1 0 0
      TBitmap want;
      // The reference is converted straight to 24 bits from a copy taken before b is widened, so
      // both routes start from the same indices and table.
      want.Assign(b);
      want.SetPixelFormat(pf24bit);
      b.SetPixelFormat(to);
      EXPECT_EQ(b.GetPalette()[1], table[1]);
      EXPECT_EQ(b.GetPalette()[2], TRGBQuad{});
      b.SetPixelFormat(pf24bit);
      // Nine bytes are the three pixels; the three padding bytes that fill the row to 12 are not
      // compared.
      EXPECT_EQ(std::memcmp(b.GetScanline(0), want.GetScanline(0), 9), 0);
    }
  }
}

TEST(Bitmap, CustomFormatCannotBeSet) {
  TBitmap b;
  EXPECT_THROW(b.SetPixelFormat(pfCustom), EInvalidGraphicOperation);
  EXPECT_EQ(b.GetPixelFormat(), pfDevice);
}

TEST(Bitmap, AssignCopies) {
  TBitmap a, b;
  a.SetPixelFormat(pf4bit);
  a.SetSize(3, 2);
  a.GetScanline(1)[0] = 0x9C;
  b.Assign(a);
  EXPECT_EQ(b.GetPixelFormat(), pf4bit);
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.GetHeight(), 2);
  EXPECT_EQ(b.GetScanline(1)[0], 0x9C);
  EXPECT_NE(b.GetScanline(1), a.GetScanline(1));
  a.GetScanline(1)[0] = 0;
  EXPECT_EQ(b.GetScanline(1)[0], 0x9C);
  // Assigning a bitmap to itself must not release the pixels it is about to copy.
  b.Assign(b);
  EXPECT_EQ(b.GetScanline(1)[0], 0x9C);
}

TEST(Bitmap, FreeNotificationsRunOnDestructionAndMayRemoveThemselves) {
  std::vector<int> calls;
  TBitmap* seen = nullptr;
  {
    auto* b = new TBitmap;
    // The callbacks capture these by reference because each id is known only once
    // AddFreeNotification has returned. Both must outlive the delete below, which runs the
    // callbacks.
    std::uint64_t second = 0, self = 0;
    b->AddFreeNotification([&](TBitmap* x) {
      calls.push_back(1);
      seen = x;
      x->RemoveFreeNotification(second);  // another holder goes away while being told
    });
    second = b->AddFreeNotification([&](TBitmap*) { calls.push_back(2); });
    self = b->AddFreeNotification([&](TBitmap* x) {
      calls.push_back(3);
      x->RemoveFreeNotification(self);
    });
    const std::uint64_t removed = b->AddFreeNotification([&](TBitmap*) { calls.push_back(4); });
    b->RemoveFreeNotification(removed);
    delete b;
    EXPECT_EQ(seen, b);
  }
  // Callbacks run in the order they were added. The first removes 2 before its turn, 3 may remove
  // itself while running, and 4 was removed before the delete.
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

#ifndef _WIN32
// A bitmap held in its file: what is drawn in it is the file SaveToStream would have written, for a
// picture with padded rows and one faulted in on several threads.
TEST(Bitmap, RowsHeldInAFileMakeTheFileSaveToStreamWrites) {
  const std::string folder = MakeTempFolder("bitmap-in-file");
  // The rows are 15 bytes padded to 16, and 9003 padded to 9004; the second picture takes about 18
  // MB.
  for (const auto& [w, h] : {std::pair{5, 3}, std::pair{3001, 2000}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const std::string path = folder + "/plate.bmp";
    // Both sizes use the same path, so O_TRUNC empties what the first one left.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    TBitmap expected;
    Make24(expected, w, h);
    {
      // The inner scope destroys this bitmap, and with it the mapping, before the file is read
      // back.
      TBitmap in_file;
      ASSERT_EQ(in_file.SetSizeInFile(fd, w, h), 0);
      close(fd);  // the mapping holds the file
      EXPECT_EQ(in_file.GetPixelFormat(), pf24bit);
      EXPECT_EQ(in_file.GetBytesPerRow(), expected.GetBytesPerRow());
      EXPECT_EQ(Get24(in_file, w - 1, h - 1), (Rgb{0, 0, 0}));
      // The component binds a plate by setting what it already is: the file must stay its store.
      in_file.SetPixelFormat(pf24bit);
      in_file.SetSize(w, h);
      // Steps of at least 1 keep the loops moving when the picture is small, as 3 / 7 is 0. At
      // width 3001 the step is 600, which also reaches the last column, 3000.
      for (int y = 0; y < h; y += std::max(1, h / 7)) {
        for (int x = 0; x < w; x += std::max(1, w / 5)) {
          const Rgb c{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200};
          Put24(in_file, x, y, c);
          Put24(expected, x, y, c);
        }
      }
    }
    TMemoryStream saved;
    expected.SaveToStream(saved);
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    // Compares the vectors inside EXPECT_TRUE, so that a failure reports the two sizes rather than
    // file contents.
    EXPECT_TRUE(bytes == saved.GetBytes())
        << bytes.size() << " bytes, " << saved.GetBytes().size() << " expected";
  }
  std::filesystem::remove_all(folder);
}

TEST(Bitmap, AFileThatCannotHoldTheRowsLeavesBitmapAndFileAsTheyWere) {
  const std::string folder = MakeTempFolder("bitmap-in-file");
  const std::string path = folder + "/plate.bmp";
  close(open(path.c_str(), O_WRONLY | O_CREAT, 0600));
  const int fd = open(path.c_str(), O_RDONLY);  // neither allocated nor mapped for writing
  TBitmap b;
  // Gives the bitmap pixels of its own first, so that the failed call has something it could have
  // lost.
  Make24(b, 2, 2);
  Put24(b, 1, 1, {1, 2, 3});
  EXPECT_NE(b.SetSizeInFile(fd, 64, 64), 0);
  EXPECT_EQ(b.GetWidth(), 2);
  EXPECT_EQ(Get24(b, 1, 1), (Rgb{1, 2, 3}));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  close(fd);
  std::filesystem::remove_all(folder);
}
#endif

// A BMP's first 26 bytes: the file header, then an info header of size bytes whose sides follow.
std::vector<std::uint8_t> BmpHead(std::uint32_t size, std::uint64_t sides) {
  // For a 40-byte header, sides holds the width in its low 32 bits and the height in its high 32.
  // For a 12-byte one both sides are 16-bit and fit in the low half: 300 | 2 << 16 gives the bytes
  // 2C 01 02 00, then zeros.
  std::vector<std::uint8_t> head = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(size >> 8 * i));
  for (int i = 0; i < 8; ++i) head.push_back(static_cast<std::uint8_t>(sides >> 8 * i));
  return head;
}

TEST(Bitmap, ReadBmpSizeReadsTheSidesOfEveryHeaderFromItsFirstBytes) {
  TBitmap bitmap;
  Make24(bitmap, 5, 3);
  TMemoryStream saved;
  bitmap.SaveToStream(saved);
  const std::vector<std::uint8_t> written = saved.GetBytes();
  // 0xFFFFFFF9 is -7 as a signed height, which marks rows stored top-down and must be read as 7.
  // The short case is one byte under the 26 needed, while the last has the full length and fails
  // on its signature.
  const struct {
    const char* name;
    std::vector<std::uint8_t> head;
    bool read;
    std::uint32_t width, height;
  } cases[] = {
      {"as SaveToStream writes it", written, true, 5, 3},
      {"core header, 16-bit sides", BmpHead(12, 300 | 2u << 16), true, 300, 2},
      {"top-down", BmpHead(40, 4 | std::uint64_t{0xFFFFFFF9} << 32), true, 4, 7},
      {"a side over 2^31", BmpHead(40, 0x80000001u | std::uint64_t{1} << 32), false, 0, 0},
      {"too short", {written.begin(), written.begin() + 25}, false, 0, 0},
      {"not a BMP", std::vector<std::uint8_t>(26, 'P'), false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(ReadBmpSize(c.head, width, height), c.read);
    // The sides are checked only after a successful read; what a refused header leaves in them is
    // not tested.
    if (!c.read) continue;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

}  // namespace
}  // namespace Vcl
