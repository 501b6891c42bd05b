/*
 * Checks SeparatePixel in three ways: against a second formula for all 24-bit colours, against a
 * table of worked answers, and for the order of its arguments. The full sweep finds arithmetic
 * slips anywhere in the range, while the table names the colour that failed.
 */
#include "PixelInk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace Separation {
namespace {

// The rule in terms of the brightest channel: the other of its two equivalent forms.
PixelInk SeparateByMax(int blue, int green, int red) {
  // Black is 255 - max, so (255 - red) - black reduces to max - red. Red 200, green 100, blue 50
  // gives 0, 100, 150 and black 55.
  const int max = std::max({blue, green, red});
  return {static_cast<std::uint8_t>(max - red), static_cast<std::uint8_t>(max - green),
          static_cast<std::uint8_t>(max - blue), static_cast<std::uint8_t>(255 - max)};
}

TEST(SeparatePixelTest, EveryColourMatchesTheMaxFormAndKeepsTheInvariants) {
  // Counting instead of asserting per colour keeps 16,777,216 colours fast under the sanitizers.
  int mismatches = 0;
  int broken = 0;
  for (int red = 0; red < 256; ++red) {
    for (int green = 0; green < 256; ++green) {
      for (int blue = 0; blue < 256; ++blue) {
        const PixelInk ink =
            SeparatePixel(static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                          static_cast<std::uint8_t>(red));
        if (!(ink == SeparateByMax(blue, green, red))) ++mismatches;
        // Black added back to an ink must give the colour's complement, and one ink must be 0, or
        // some common grey was left in.
        const bool kept = ink.K + ink.C == 255 - red && ink.K + ink.M == 255 - green &&
                          ink.K + ink.Y == 255 - blue && (ink.C == 0 || ink.M == 0 || ink.Y == 0);
        if (!kept) ++broken;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(broken, 0);
}

struct KnownColour {
  const char* name;
  std::uint8_t red, green, blue;
  PixelInk ink;
};

constexpr KnownColour kKnownColours[] = {
    {"white", 255, 255, 255, {0, 0, 0, 0}},
    {"black", 0, 0, 0, {0, 0, 0, 255}},
    {"mid grey", 128, 128, 128, {0, 0, 0, 127}},
    {"grey 7", 7, 7, 7, {0, 0, 0, 248}},
    {"pure red", 255, 0, 0, {0, 255, 255, 0}},
    {"pure green", 0, 255, 0, {255, 0, 255, 0}},
    {"pure blue", 0, 0, 255, {255, 255, 0, 0}},
    {"orange brown", 200, 100, 50, {0, 100, 150, 55}},
    {"dark blue-grey", 12, 34, 56, {44, 22, 0, 199}},
};

TEST(SeparatePixelTest, KnownAnswers) {
  for (const KnownColour& colour : kKnownColours) {
    SCOPED_TRACE(colour.name);
    // The table lists red first, but the function takes blue first.
    const PixelInk ink = SeparatePixel(colour.blue, colour.green, colour.red);
    EXPECT_EQ(ink.C, colour.ink.C);
    EXPECT_EQ(ink.M, colour.ink.M);
    EXPECT_EQ(ink.Y, colour.ink.Y);
    EXPECT_EQ(ink.K, colour.ink.K);
  }
}

TEST(SeparatePixelTest, ReadsBytesInMemoryOrderBlueGreenRed) {
  // Three different values, so swapped arguments would show: the complements are 245, 235 and 225,
  // and taking out 225 leaves 20, 10 and 0.
  const std::uint8_t pixel[3] = {10, 20, 30};
  EXPECT_EQ(SeparatePixel(pixel[0], pixel[1], pixel[2]), (PixelInk{0, 10, 20, 225}));
}

static_assert(SeparatePixel(50, 100, 200) == PixelInk{0, 100, 150, 55}, "usable at compile time");

}  // namespace
}  // namespace Separation
