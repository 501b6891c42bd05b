// Every compiled SIMD target of the row kernel against the plain per-pixel rule.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "SeparateRow_test.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/tests/hwy_gtest.h>

#include "PixelInk.h"
#include "SeparationPass.h"

#ifndef TINTSEP_SEPARATE_ROW_TEST_HELPERS
#define TINTSEP_SEPARATE_ROW_TEST_HELPERS
namespace Separation::RowTest {

using Row = std::vector<std::uint8_t>;
using RowFunction = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*,
                             std::uint8_t*, std::uint8_t*);

// Bytes past the row's end that must keep their value.
constexpr std::size_t kGuard = 67;
constexpr std::uint8_t kUnwritten = 0x5A;

// How one plate is bound in a call.
enum class Binding { kNone, kOwn, kShared, kSource };
constexpr std::array<Binding, 4> kBindings = {Binding::kNone, Binding::kOwn, Binding::kShared,
                                              Binding::kSource};

Row RandomRow(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Row row(3 * n + kGuard, kUnwritten);
  for (std::size_t i = 0; i < 3 * n; ++i) row[i] = static_cast<std::uint8_t>(random());
  return row;
}

// Returns plate p of the row as grey pixels, straight from the pixel rule, followed by the guard.
Row TruePlate(const Row& source, std::size_t n, int p) {
  Row plate(3 * n + kGuard, kUnwritten);
  for (std::size_t x = 0; x < n; ++x) {
    const PixelInk ink = SeparatePixel(source[3 * x], source[3 * x + 1], source[3 * x + 2]);
    const std::uint8_t amounts[4] = {ink.C, ink.M, ink.Y, ink.K};
    std::memset(&plate[3 * x], amounts[p], 3);
  }
  return plate;
}

// A row buffer whose first byte sits `offset` bytes past a 64-byte boundary, so that rows can be
// aligned alike (as a bitmap's are) or not.
class PlacedRow {
 public:
  PlacedRow(const Row& bytes, std::size_t offset) : storage_(bytes.size() + 64) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    lead_ = (offset + 64 - address % 64) % 64;
    std::copy(bytes.begin(), bytes.end(), storage_.begin() + static_cast<std::ptrdiff_t>(lead_));
    size_ = bytes.size();
  }
  std::uint8_t* data() { return storage_.data() + lead_; }
  Row Bytes() const {
    const auto begin = storage_.begin() + static_cast<std::ptrdiff_t>(lead_);
    return Row(begin, begin + static_cast<std::ptrdiff_t>(size_));
  }

 private:
  Row storage_;
  std::size_t lead_ = 0;
  std::size_t size_ = 0;
};

// Calls `separate` on a random row of n pixels with each of the 256 ways to bind the four plates
// (unbound, own row, one row shared by several plates, the source row itself) and checks every
// byte, guards included, against the pixel rule: a shared or source row ends with the last plate
// bound to it. Every row starts `offset` bytes past a 64-byte boundary, or anywhere when offset is
// kAnyOffset.
constexpr std::size_t kAnyOffset = 64;
void CheckEveryBinding(RowFunction separate, std::size_t n, std::size_t offset = kAnyOffset) {
  const Row original = RandomRow(n, static_cast<std::uint32_t>(n));
  const Row blank(3 * n + kGuard, kUnwritten);
  std::array<Row, 4> truth;
  for (int p = 0; p < 4; ++p) truth[p] = TruePlate(original, n, p);
  // Offsets for kAnyOffset: different for each row.
  std::size_t next = 0;
  const auto place = [&](const Row& bytes) {
    return PlacedRow(bytes, offset == kAnyOffset ? (next += 4) % 64 : offset);
  };

  for (Binding c : kBindings) {
    for (Binding m : kBindings) {
      for (Binding y : kBindings) {
        for (Binding k : kBindings) {
          const std::array<Binding, 4> bindings = {c, m, y, k};
          PlacedRow source = place(original);
          PlacedRow shared = place(blank);
          std::vector<PlacedRow> own;
          own.reserve(4);
          std::array<std::uint8_t*, 4> plates{};
          const Row* sharedExpected = &blank;
          const Row* sourceExpected = &original;
          for (int p = 0; p < 4; ++p) {
            own.push_back(place(blank));
            switch (bindings[p]) {
              case Binding::kNone:
                break;
              case Binding::kOwn:
                plates[p] = own[p].data();
                break;
              case Binding::kShared:
                plates[p] = shared.data();
                sharedExpected = &truth[p];
                break;
              case Binding::kSource:
                plates[p] = source.data();
                sourceExpected = &truth[p];
                break;
            }
          }
          separate(source.data(), n, plates[0], plates[1], plates[2], plates[3]);

          SCOPED_TRACE(::testing::Message()
                       << "width " << n << ", offset " << offset << ", bindings C "
                       << static_cast<int>(c) << " M " << static_cast<int>(m) << " Y "
                       << static_cast<int>(y) << " K " << static_cast<int>(k)
                       << " (0 none, 1 own, 2 shared, 3 source)");
          for (int p = 0; p < 4; ++p) {
            ASSERT_EQ(own[p].Bytes(), bindings[p] == Binding::kOwn ? truth[p] : blank)
                << "plate " << p;
          }
          ASSERT_EQ(shared.Bytes(), *sharedExpected);
          ASSERT_EQ(source.Bytes(), *sourceExpected);
        }
      }
    }
  }
}

}  // namespace Separation::RowTest
#endif  // TINTSEP_SEPARATE_ROW_TEST_HELPERS

HWY_BEFORE_NAMESPACE();
namespace Separation {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Widths from 0 to three vectors of this target and a bit (at least 50 pixels), so that every path
// through the row's end is taken.
std::size_t WidestRow() {
  return std::max<std::size_t>(3 * hn::Lanes(hn::ScalableTag<std::uint8_t>()) + 2, 50);
}

void TestEveryBindingAtEveryWidth() {
  for (std::size_t n = 0; n <= WidestRow(); ++n) {
    RowTest::CheckEveryBinding(&SeparateRow, n);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Streaming stores take the rows' alignment into account: rows aligned alike at several offsets
// (an unaligned head, then streamed vectors) and rows aligned each its own way (no streaming).
void TestStreamingAtEveryWidthAndAlignment() {
  for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{20}, std::size_t{63},
                             RowTest::kAnyOffset}) {
    for (std::size_t n = 0; n <= WidestRow() + 64; n += (n < WidestRow() ? 1 : 13)) {
      RowTest::CheckEveryBinding(&SeparateRowStreaming, n, offset);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// All 16,777,216 colours: one row of 65,536 pixels per red value.
void TestEveryColour() {
  constexpr std::size_t kPixels = 65536;
  std::vector<std::uint8_t> source(3 * kPixels);
  std::array<std::vector<std::uint8_t>, 4> plates, wanted;
  for (int p = 0; p < 4; ++p) {
    plates[p].resize(3 * kPixels);
    wanted[p].resize(3 * kPixels);
  }
  for (int red = 0; red < 256; ++red) {
    for (std::size_t x = 0; x < kPixels; ++x) {
      source[3 * x] = static_cast<std::uint8_t>(x);
      source[3 * x + 1] = static_cast<std::uint8_t>(x >> 8);
      source[3 * x + 2] = static_cast<std::uint8_t>(red);
    }
    SeparateRow(source.data(), kPixels, plates[0].data(), plates[1].data(), plates[2].data(),
                plates[3].data());
    SeparateRowScalar(source.data(), kPixels, wanted[0].data(), wanted[1].data(), wanted[2].data(),
                      wanted[3].data());
    for (int p = 0; p < 4; ++p) {
      ASSERT_EQ(plates[p], wanted[p]) << "red " << red << ", plate " << p;
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace Separation
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Separation {
HWY_BEFORE_TEST(SeparateRowTest);
HWY_EXPORT_AND_TEST_P(SeparateRowTest, TestEveryBindingAtEveryWidth);
HWY_EXPORT_AND_TEST_P(SeparateRowTest, TestStreamingAtEveryWidthAndAlignment);
HWY_EXPORT_AND_TEST_P(SeparateRowTest, TestEveryColour);

TEST(SeparateRowScalarTest, EveryBindingAtEveryWidth) {
  for (std::size_t n = 0; n <= 40; ++n) {
    RowTest::CheckEveryBinding(&SeparateRowScalar, n);
    if (HasFatalFailure()) return;
  }
}
}  // namespace Separation
#endif  // HWY_ONCE
