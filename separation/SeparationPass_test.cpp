/*
 * Runs the separation pass over bitmaps in memory and checks it against expectations built one
 * pixel at a time with SeparatePixel. FakeBitmap stands for source and plates alike and writes the
 * questions it is asked into a log shared by a test's bitmaps, so the order of requests across
 * bitmaps can be compared as well as the bytes. The pass writes in place, so a test that needs the
 * earlier bytes copies them before RunPass, passes the copies to ExpectedPlate and gives the
 * result to FirstDifference. Later tests make a row request throw, inspect plates from inside a
 * request, and wait for rows on a second thread.
 */
#include "SeparationPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PixelInk.h"

namespace Separation {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Questions asked, in order: "S0" is row 0 of the source, "K2" row 2 of the K plate, "C rows" and
// "C pixels" the C plate's row count and row width.
using RowLog = std::vector<std::string>;

// Returns the log without the size questions: the rows asked for.
RowLog RowsOnly(const RowLog& log) {
  RowLog rows;
  for (const std::string& entry : log) {
    // Size questions are the entries with a space in them, so a bitmap whose name held a space
    // would lose its row entries here too.
    if (entry.find(' ') == std::string::npos) rows.push_back(entry);
  }
  return rows;
}

// Differs from the 0 that the pass writes for no ink, so a pixel cleared by the pass can be told
// from one it never reached.
constexpr std::uint8_t kUnwritten = 0x5A;
// Indexed by PlateIndex; the same names label log entries and failure messages.
constexpr const char* kPlateNames[4] = {"C", "M", "Y", "K"};

// A 24-bit bitmap in memory with rows padded to 4 bytes, held in a buffer of exactly its size so
// that the sanitizers see any access outside it.
class FakeBitmap final : public RowSource {
 public:
  // Seed 0 leaves every byte at kUnwritten; any other seed fills the whole buffer, padding
  // included, with a repeatable random pattern. The stride rounds 3 bytes per pixel up to a
  // multiple of 4: 5 pixels take 15 bytes, and (15 + 3) / 4 * 4 gives 16. Neither rows nor pixels
  // may be negative, and the log must outlive the bitmap.
  FakeBitmap(std::string name, std::int32_t rows, std::int32_t pixels, RowLog& log,
             std::uint32_t seed = 0)
      : FName(std::move(name)),
        FRows(rows),
        FPixels(pixels),
        FStride((3 * static_cast<std::size_t>(pixels) + 3) / 4 * 4),
        FBytes(FStride * static_cast<std::size_t>(rows), kUnwritten),
        FLog(log) {
    if (seed != 0) {
      std::mt19937 random(seed);
      for (std::uint8_t& byte : FBytes) byte = static_cast<std::uint8_t>(random());
    }
  }

  std::int32_t RowCount() override {
    FLog.push_back(FName + " rows");
    return FRows;
  }
  std::int32_t PixelsPerRow() override {
    FLog.push_back(FName + " pixels");
    return FPixels;
  }
  // The request is logged first, then the hook runs, and only then can it throw, so a refused row
  // still shows in the log and the hook sees the state before the address is handed out.
  std::uint8_t* RowAddress(std::int32_t i) override {
    FLog.push_back(FName + std::to_string(i));
    if (FOnRow) FOnRow(i);
    if (i < 0 || i >= FRows) throw std::out_of_range(FName + " has no row " + std::to_string(i));
    if (i == FFailingRow) throw std::runtime_error(FName + " refuses row " + std::to_string(i));
    return Row(i);
  }

  // Gives the address without logging or checking, so that a test can compute expected cursors
  // without adding requests to the log it compares.
  std::uint8_t* Row(std::int32_t i) {
    return FBytes.data() + FStride * static_cast<std::size_t>(i);
  }
  const Bytes& GetBytes() const { return FBytes; }
  std::int32_t GetRows() const { return FRows; }
  std::int32_t GetPixels() const { return FPixels; }
  std::size_t GetStride() const { return FStride; }
  void SetFailingRow(std::int32_t i) { FFailingRow = i; }
  // Called with i as row i is asked for, before it is given.
  void SetOnRow(std::function<void(std::int32_t i)> onRow) { FOnRow = std::move(onRow); }

 private:
  std::string FName;
  std::int32_t FRows;
  std::int32_t FPixels;
  // Must stay declared before FBytes: members are initialised in declaration order, and the
  // buffer's size is computed from the stride.
  std::size_t FStride;
  Bytes FBytes;
  // A reference, so that all bitmaps of a test append to one log and their requests keep their
  // relative order.
  RowLog& FLog;
  // The default -1 refuses no row, because RowAddress rejects negative rows before it compares
  // with this.
  std::int32_t FFailingRow = -1;
  std::function<void(std::int32_t i)> FOnRow;
};

// Returns the bytes that `before` (a plate's bytes before the pass) must hold after a pass that
// wrote plate p over a width x height working area of a source whose bytes were `source`: the
// separation where the source covers the area, no ink (0) where it does not, and every byte
// outside the area (or in row padding) unchanged.
Bytes ExpectedPlate(const FakeBitmap& plate, const Bytes& before, const FakeBitmap& sourceShape,
                    const Bytes& source, int p, std::int32_t width, std::int32_t height) {
  // Starting from the old bytes is what makes padding, rows below the area and pixels right of it
  // count as must-not-change.
  Bytes expected = before;
  for (std::int32_t row = 0; row < plate.GetRows() && row < height; ++row) {
    for (std::int32_t x = 0; x < plate.GetPixels() && x < width; ++x) {
      std::uint8_t amount = 0;
      // The shape comes from the bitmap but the pixels from the saved copy, since a source that is
      // also bound as a plate no longer holds its colours after the pass.
      if (row < sourceShape.GetRows() && x < sourceShape.GetPixels()) {
        const std::uint8_t* pixel = &source[sourceShape.GetStride() * row + 3 * x];
        const PixelInk ink = SeparatePixel(pixel[0], pixel[1], pixel[2]);
        const std::uint8_t amounts[4] = {ink.C, ink.M, ink.Y, ink.K};
        amount = amounts[p];
      }
      std::memset(&expected[plate.GetStride() * row + 3 * x], amount, 3);
    }
  }
  return expected;
}

// Returns "" when equal, else where the first difference is.
std::string FirstDifference(const FakeBitmap& bitmap, const Bytes& expected) {
  const Bytes& actual = bitmap.GetBytes();
  // The expected bytes must be at least as many as the bitmap's. With a stride of 16, a difference
  // at index 20 is reported as row 1 byte 4. An empty bitmap never enters the loop, so its stride
  // of 0 is never divided by.
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      std::ostringstream where;
      where << "row " << i / bitmap.GetStride() << " byte " << i % bitmap.GetStride() << ": "
            << int{actual[i]} << " instead of " << int{expected[i]};
      return where.str();
    }
  }
  return "";
}

// Rows come first here, while Shape gives width before height: {4, 5} is 4 rows of 5 pixels and
// matches an area written as 5, 4.
struct Size {
  std::int32_t rows, pixels;
};

struct Shape {
  const char* name;
  std::int32_t width, height;
  Size source;
  std::array<Size, 4> plates;
};

// The last shape splits a row most: the source covers 50 of 80 pixels and the plates hold 80, 25,
// 65 and 10, so the kernel gets [0, 10) with all four plates, [10, 25) with C, M and Y, and [25,
// 50) with C and Y. After that C is cleared from 50 to 80 and Y from 50 to 65. Row 5 has no source
// row, so the plates that have it are cleared over all they hold of the area.
const Shape kShapes[] = {
    {"exact", 5, 4, {4, 5}, {{{4, 5}, {4, 5}, {4, 5}, {4, 5}}}},
    {"every kernel path", 203, 3, {3, 203}, {{{3, 203}, {3, 203}, {3, 203}, {3, 203}}}},
    {"height zero", 5, 0, {4, 5}, {{{4, 5}, {4, 5}, {4, 5}, {4, 5}}}},
    {"height negative", 5, -3, {4, 5}, {{{4, 5}, {4, 5}, {4, 5}, {4, 5}}}},
    {"width zero", 0, 3, {4, 5}, {{{4, 5}, {4, 5}, {4, 5}, {4, 5}}}},
    {"width negative", -7, 3, {4, 5}, {{{4, 5}, {4, 5}, {4, 5}, {4, 5}}}},
    {"source has fewer rows", 6, 5, {3, 6}, {{{5, 6}, {5, 6}, {5, 6}, {5, 6}}}},
    {"source is narrower", 9, 3, {3, 4}, {{{3, 9}, {3, 9}, {3, 9}, {3, 9}}}},
    {"source is empty", 9, 3, {0, 0}, {{{3, 9}, {3, 9}, {3, 9}, {3, 9}}}},
    {"source smaller both ways", 70, 4, {2, 33}, {{{4, 70}, {4, 70}, {4, 70}, {4, 70}}}},
    {"source larger", 4, 2, {5, 9}, {{{2, 4}, {2, 4}, {2, 4}, {2, 4}}}},
    {"plates smaller", 9, 5, {5, 9}, {{{3, 9}, {5, 4}, {2, 2}, {0, 0}}}},
    {"plates larger", 5, 3, {6, 8}, {{{4, 7}, {3, 5}, {9, 12}, {3, 6}}}},
    {"every plate its own width", 80, 6, {5, 50}, {{{6, 80}, {4, 25}, {7, 65}, {6, 10}}}},
};

std::ostream& operator<<(std::ostream& out, const Size& size) {
  return out << size.rows << " rows of " << size.pixels;
}

// Every shape with every set of bound plates: the rows asked for, the cursors and every byte of
// every bitmap.
TEST(RunPassTest, RowsCursorsAndPixelsForEveryShapeAndEverySetOfPlates) {
  for (const Shape& shape : kShapes) {
    // Bit p of the mask binds plate p: mask 5 binds C and Y, mask 0 binds nothing and still
    // expects the source rows to be fetched.
    for (unsigned bound = 0; bound < 16; ++bound) {
      SCOPED_TRACE(::testing::Message() << shape.name << ", bound plates mask " << bound);
      RowLog log;
      FakeBitmap source("S", shape.source.rows, shape.source.pixels, log, /*seed=*/17);
      std::vector<FakeBitmap> plates;
      // The record keeps pointers to the elements, so the vector must not reallocate once they are
      // taken.
      plates.reserve(4);
      for (int p = 0; p < 4; ++p) {
        plates.emplace_back(kPlateNames[p], shape.plates[p].rows, shape.plates[p].pixels, log,
                            /*seed=*/100 + p);
      }
      const Bytes sourceBefore = source.GetBytes();

      // Only the addresses matter: each cursor starts at its own marker byte, so one that still
      // points there was never set.
      std::uint8_t marker[5] = {};
      std::uint8_t* sourceCursor = &marker[4];
      std::array<std::uint8_t*, 4> cursors = {&marker[0], &marker[1], &marker[2], &marker[3]};
      PassRecord record;
      record.Source = &source;
      record.Width = shape.width;
      record.Height = shape.height;
      record.SourceRow = &sourceCursor;
      for (int p = 0; p < 4; ++p) {
        if ((bound >> p) & 1) record.Plates[p] = &plates[p];
        // Set for unbound plates too, so that a pass that touched their cursors would be caught by
        // the marker check below.
        record.PlateRow[p] = &cursors[p];
      }
      std::array<Bytes, 4> before;
      for (int p = 0; p < 4; ++p) before[p] = plates[p].GetBytes();

      RunPass(record);

      RowLog wanted;
      // Width plays no part in this list: an area of width 0 still has its rows fetched and its
      // cursors moved. A height of 0 or less leaves the list empty.
      for (std::int32_t i = 0; i < shape.height; ++i) {
        if (i < shape.source.rows) wanted.push_back("S" + std::to_string(i));
        for (int p = 0; p < 4; ++p) {
          if (((bound >> p) & 1) && i < shape.plates[p].rows) {
            wanted.push_back(kPlateNames[p] + std::to_string(i));
          }
        }
      }
      EXPECT_EQ(RowsOnly(log), wanted);

      // The last row fetched is the last one that both the bitmap and the area have. With 3 source
      // rows and height 5 that is row 2; with height -3 the minimum is negative and the cursor
      // must still be at its marker.
      const auto lastRow = [&](FakeBitmap& bitmap, std::uint8_t* untouched) {
        const std::int32_t rows = std::min(bitmap.GetRows(), shape.height);
        return rows > 0 ? bitmap.Row(rows - 1) : untouched;
      };
      EXPECT_EQ(sourceCursor, lastRow(source, &marker[4]));
      // No plate is bound to the source in this test, so not one of its bytes may change.
      EXPECT_EQ(FirstDifference(source, sourceBefore), "");
      for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(::testing::Message() << "plate " << kPlateNames[p] << ", " << shape.plates[p]);
        if ((bound >> p) & 1) {
          EXPECT_EQ(cursors[p], lastRow(plates[p], &marker[p]));
          EXPECT_EQ(
              FirstDifference(plates[p], ExpectedPlate(plates[p], before[p], source, sourceBefore,
                                                       p, shape.width, shape.height)),
              "");
        } else {
          EXPECT_EQ(cursors[p], &marker[p]);
          EXPECT_EQ(FirstDifference(plates[p], before[p]), "");
        }
      }
    }
  }
}

// A row costs one address per bitmap: sizes are asked once, before the first row, and not at all
// when there is no row to do.
TEST(RunPassTest, AsksEverySizeOnceBeforeTheFirstRow) {
  struct Case {
    std::int32_t width, height;
    RowLog wanted;
  };
  // M and Y are unbound and must not be asked anything. Width 0 still costs the size questions and
  // the row requests, whereas height 0 or -1 must leave the log empty.
  const Case cases[] = {
      {3,
       2,
       {"S rows", "S pixels", "C rows", "C pixels", "K rows", "K pixels", "S0", "C0", "K0", "S1",
        "C1", "K1"}},
      {0, 1, {"S rows", "S pixels", "C rows", "C pixels", "K rows", "K pixels", "S0", "C0", "K0"}},
      {3, 0, {}},
      {3, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    RowLog log;
    FakeBitmap source("S", 2, 3, log, /*seed=*/3);
    FakeBitmap cyan("C", 2, 3, log);
    FakeBitmap black("K", 2, 3, log);
    std::uint8_t* cursors[5] = {};
    PassRecord record;
    record.Source = &source;
    record.Plates = {&cyan, nullptr, nullptr, &black};
    record.Width = c.width;
    record.Height = c.height;
    record.SourceRow = &cursors[4];
    record.PlateRow = {&cursors[0], &cursors[1], &cursors[2], &cursors[3]};
    RunPass(record);
    EXPECT_EQ(log, c.wanted);
  }
}

// Plates larger than the last-level cache, where a pass may bypass the cache: the same bytes, and
// the source bound as a plate still reads every pixel before it is overwritten.
TEST(RunPassTest, PlatesLargerThanTheCacheAreExact) {
  // A row takes 6303 bytes and is padded to 6304, which is 32 more than a multiple of 64, so
  // successive rows alternate between two alignments relative to a 64-byte line.
  constexpr std::int32_t kWidth = 2101, kHeight = 1500;  // 4 x 9.5 MB of plates
  RowLog log;
  FakeBitmap source("S", kHeight, kWidth, log, /*seed=*/21);
  std::vector<FakeBitmap> plates;
  plates.reserve(3);
  for (int p = 0; p < 3; ++p) plates.emplace_back(kPlateNames[p], kHeight, kWidth, log);
  const Bytes sourceBefore = source.GetBytes();
  const Bytes blank = plates[0].GetBytes();
  std::uint8_t* cursors[5] = {};
  PassRecord record;
  record.Source = &source;
  // With the source as K, a write before its pixels were read would spoil C, M and Y as well, so
  // all four comparisons guard the reading order.
  record.Plates = {&plates[0], &plates[1], &plates[2], &source};
  record.Width = kWidth;
  record.Height = kHeight;
  record.SourceRow = &cursors[4];
  record.PlateRow = {&cursors[0], &cursors[1], &cursors[2], &cursors[3]};
  RunPass(record);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(FirstDifference(plates[p], ExpectedPlate(plates[p], blank, source, sourceBefore, p,
                                                       kWidth, kHeight)),
              "")
        << kPlateNames[p];
  }
  EXPECT_EQ(FirstDifference(source, ExpectedPlate(source, sourceBefore, source, sourceBefore,
                                                  kBlack, kWidth, kHeight)),
            "");
}

TEST(RunPassTest, WritesTheInkOfEachPlateIntoAllThreeBytes) {
  RowLog log;
  // Unseeded, so that its one padding byte, like those of the plates, starts as kUnwritten.
  FakeBitmap source("S", 1, 1, log);
  const std::uint8_t pixel[3] = {10, 20, 30};
  std::memcpy(source.Row(0), pixel, 3);
  std::vector<FakeBitmap> plates;
  // Needed here because each plate's address goes into the record while later plates are still
  // being added.
  plates.reserve(4);
  PassRecord record;
  std::uint8_t* cursors[5] = {};
  record.Source = &source;
  record.Width = 1;
  record.Height = 1;
  record.SourceRow = &cursors[4];
  for (int p = 0; p < 4; ++p) {
    plates.emplace_back(kPlateNames[p], 1, 1, log);
    record.Plates[p] = &plates[p];
    record.PlateRow[p] = &cursors[p];
  }
  RunPass(record);
  // The bytes are blue 10, green 20, red 30. The complements are C 225, M 235 and Y 245; the
  // smallest, 225, becomes K and is taken from the others, leaving 0, 10 and 20.
  const std::uint8_t wanted[4] = {0, 10, 20, 225};
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(kPlateNames[p]);
    EXPECT_EQ(plates[p].GetBytes(), (Bytes{wanted[p], wanted[p], wanted[p], kUnwritten}));
  }
}

// Which bitmap each plate is bound to: its own, one shared by several plates, or the source.
enum class Binding { kNone, kOwn, kShared, kSource };

struct SharedCase {
  const char* name;
  std::array<Binding, 4> bindings;
};

// One-letter forms keep each row of the table below readable as the bindings of C, M, Y and K in
// that order.
constexpr Binding N = Binding::kNone, O = Binding::kOwn, H = Binding::kShared, S = Binding::kSource;
const SharedCase kSharedCases[] = {
    {"one bitmap as C and K ends with K", {H, O, O, H}},
    {"one bitmap as C and M ends with M", {H, H, N, N}},
    {"one bitmap as every plate ends with K", {H, H, H, H}},
    {"source as K", {O, O, O, S}},
    {"source as C", {S, O, O, O}},
    {"source as M and Y, shared C and K", {H, S, S, H}},
    {"source as every plate", {S, S, S, S}},
};

TEST(RunPassTest, BitmapBoundToSeveralPlatesEndsWithTheLastAndEveryPlateIsExact) {
  // 75 pixels take 225 bytes of a 228-byte stride, so each row ends in 3 padding bytes that must
  // survive.
  constexpr std::int32_t kWidth = 75, kHeight = 3;
  for (const SharedCase& sharedCase : kSharedCases) {
    SCOPED_TRACE(sharedCase.name);
    RowLog log;
    FakeBitmap source("S", kHeight, kWidth, log, /*seed=*/5);
    FakeBitmap shared("H", kHeight, kWidth, log);
    std::vector<FakeBitmap> own;
    own.reserve(4);
    std::uint8_t* cursors[5] = {};
    PassRecord record;
    record.Source = &source;
    record.Width = kWidth;
    record.Height = kHeight;
    record.SourceRow = &cursors[4];
    // The loop visits plates in the order the pass writes them, so the last assignment names the
    // plate whose ink must remain; -1 means that no plate is bound there.
    int sourceLast = -1;
    int sharedLast = -1;
    for (int p = 0; p < 4; ++p) {
      own.emplace_back(kPlateNames[p], kHeight, kWidth, log);
      record.PlateRow[p] = &cursors[p];
      switch (sharedCase.bindings[p]) {
        case Binding::kNone:
          break;
        case Binding::kOwn:
          record.Plates[p] = &own[p];
          break;
        case Binding::kShared:
          record.Plates[p] = &shared;
          sharedLast = p;
          break;
        case Binding::kSource:
          record.Plates[p] = &source;
          sourceLast = p;
          break;
      }
    }
    const Bytes sourceBefore = source.GetBytes();
    // Serves as the earlier bytes of the own plates too, since they have the same size and the
    // same unseeded fill.
    const Bytes blank = shared.GetBytes();

    RunPass(record);

    const auto expected = [&](const FakeBitmap& plate, int p) {
      return ExpectedPlate(plate, blank, source, sourceBefore, p, kWidth, kHeight);
    };
    for (int p = 0; p < 4; ++p) {
      if (sharedCase.bindings[p] == Binding::kOwn) {
        EXPECT_EQ(FirstDifference(own[p], expected(own[p], p)), "") << kPlateNames[p];
      }
    }
    // For the case with C and K sharing, sharedLast ends as 3, so the bitmap must hold K alone
    // with no trace of C.
    EXPECT_EQ(FirstDifference(shared, sharedLast < 0 ? blank : expected(shared, sharedLast)), "");
    // The source's padding keeps its bytes; its pixels become the last plate bound to it.
    const Bytes sourceWanted = sourceLast < 0
                                   ? sourceBefore
                                   : ExpectedPlate(source, sourceBefore, source, sourceBefore,
                                                   sourceLast, kWidth, kHeight);
    EXPECT_EQ(FirstDifference(source, sourceWanted), "");
  }
}

TEST(RunPassTest, AnExceptionFromARowEndsThePassAndEarlierRowsStayWritten) {
  RowLog log;
  FakeBitmap source("S", 3, 4, log, /*seed=*/9);
  FakeBitmap cyan("C", 3, 4, log);
  FakeBitmap magenta("M", 3, 4, log);
  // M is asked after the source and C, so the exception comes when row 1 is partly fetched and
  // nothing of it has been separated.
  magenta.SetFailingRow(1);
  const Bytes sourceBefore = source.GetBytes();
  const Bytes blank = cyan.GetBytes();
  std::uint8_t* cursors[5] = {};
  PassRecord record;
  record.Source = &source;
  record.Plates = {&cyan, &magenta, nullptr, nullptr};
  record.Width = 4;
  record.Height = 3;
  record.SourceRow = &cursors[4];
  record.PlateRow = {&cursors[0], &cursors[1], &cursors[2], &cursors[3]};

  EXPECT_THROW(RunPass(record), std::runtime_error);

  // The refused request M1 is the last entry: K is unbound, and row 2 is never begun.
  EXPECT_EQ(RowsOnly(log), (RowLog{"S0", "C0", "M0", "S1", "C1", "M1"}));
  // Row 0 is separated; row 1 of C was fetched but not written.
  const Bytes cyanWanted = ExpectedPlate(cyan, blank, source, sourceBefore, kCyan, 4, 1);
  EXPECT_EQ(FirstDifference(cyan, cyanWanted), "");
  const Bytes magentaWanted = ExpectedPlate(magenta, blank, source, sourceBefore, kMagenta, 4, 1);
  EXPECT_EQ(FirstDifference(magenta, magentaWanted), "");
  // A cursor is set as soon as its row is fetched, so C's already points at row 1 although that
  // row was not written.
  EXPECT_EQ(cursors[0], cyan.Row(1));
}

TEST(RunPassTest, OpensTheFinishedRowsAfterEveryBandAndAtTheEnd) {
  struct Case {
    std::int32_t height, band, failingRow;
    std::vector<std::int32_t> opened;  // before each source row is fetched
    std::int32_t last;                 // once the pass has ended
  } cases[] = {
      {7, 3, -1, {0, 0, 0, 3, 3, 3, 6}, 7}, {6, 3, -1, {0, 0, 0, 3, 3, 3}, 6},
      {5, 0, -1, {0, 0, 0, 0, 0}, 5},       {2, 8, -1, {0, 0}, 2},
      {7, 3, 4, {0, 0, 0, 3, 3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.height << " rows in bands of " << c.band);
    RowLog log;
    FakeBitmap source("S", c.height, 5, log, /*seed=*/3);
    FakeBitmap cyan("C", c.height, 5, log);
    FakeBitmap black("K", c.height, 5, log);
    black.SetFailingRow(c.failingRow);
    const Bytes sourceBefore = source.GetBytes();
    const Bytes blank = cyan.GetBytes();
    std::uint8_t* cursors[5] = {};
    FinishedRows finished;
    PassRecord record;
    record.Source = &source;
    record.Plates = {&cyan, nullptr, nullptr, &black};
    record.Width = 5;
    record.Height = c.height;
    record.SourceRow = &cursors[4];
    record.PlateRow = {&cursors[0], &cursors[1], &cursors[2], &cursors[3]};
    record.Finished = &finished;
    record.BandRows = c.band;
    std::vector<std::int32_t> opened;
    // The source is asked first for each row, so at this moment rows [0, i) must be complete in
    // both plates and row i still untouched; passing i as the height to ExpectedPlate checks both.
    // The hook runs on the thread of the pass, so the vector needs no lock.
    source.SetOnRow([&](std::int32_t i) {
      opened.push_back(finished.Opened());
      // The rows before i, which hold every row open, are in both plates.
      EXPECT_LE(opened.back(), i);
      EXPECT_EQ(
          FirstDifference(cyan, ExpectedPlate(cyan, blank, source, sourceBefore, kCyan, 5, i)), "");
      EXPECT_EQ(
          FirstDifference(black, ExpectedPlate(black, blank, source, sourceBefore, kBlack, 5, i)),
          "");
    });
    if (c.failingRow >= 0) {
      EXPECT_THROW(RunPass(record), std::runtime_error);
    } else {
      RunPass(record);
    }
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(finished.Opened(), c.last);
    // These rows are already open, so the wait returns at once, even after a pass that ended in an
    // exception.
    EXPECT_TRUE(finished.WaitFor(c.last));
  }
}

TEST(FinishedRowsTest, WaitsEndAsTheirRowsOpenOrWhenTheRowsAreAbandoned) {
  FinishedRows finished;
  finished.Open(4);
  finished.Open(2);  // fewer than open: still 4
  EXPECT_EQ(finished.Opened(), 4);
  EXPECT_TRUE(finished.WaitFor(4));
  // Starts as true so that the false expected below can only come from WaitFor.
  bool more = true;
  std::thread waiter([&] { more = finished.WaitFor(5); });
  // May run before or after the waiter begins to wait. Both orders end the wait, because the
  // abandoned state is kept and checked under the lock rather than merely signalled.
  finished.Abandon();
  // Joining before the check makes the waiter's write to the variable visible here and keeps the
  // captured locals alive while it runs.
  waiter.join();
  EXPECT_FALSE(more);
  // Abandoning takes back nothing: rows opened earlier still satisfy a wait.
  EXPECT_TRUE(finished.WaitFor(3));
}

}  // namespace
}  // namespace Separation
