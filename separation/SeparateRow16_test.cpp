/*
 * Checks the 16-bit pixel rule against the 8-bit one and against fixed inks, then the row loop
 * against the pixel rule. The row test takes its expected inks from SeparatePixel16, so it covers
 * only the stepping through samples and the plate order.
 */
#include "SeparateRow16.h"

#include <gtest/gtest.h>

#include <vector>

#include "PixelInk.h"

namespace Separation {
namespace {

TEST(SeparatePixel16Test, WidenedEightBitColoursGiveTheWidenedEightBitInks) {
  int mismatches = 0;
  // Steps of 3 and 5 both divide 255, so red and blue still reach 0 and 255.
  for (int red = 0; red < 256; red += 3) {
    for (int green = 0; green < 256; ++green) {
      for (int blue = 0; blue < 256; blue += 5) {
        // SeparatePixel takes blue first, SeparatePixel16 red first.
        const PixelInk ink =
            SeparatePixel(static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                          static_cast<std::uint8_t>(red));
        const PixelInk16 wide = SeparatePixel16(static_cast<std::uint16_t>(red * 257),
                                                static_cast<std::uint16_t>(green * 257),
                                                static_cast<std::uint16_t>(blue * 257));
        const PixelInk16 want{
            static_cast<std::uint16_t>(ink.C * 257), static_cast<std::uint16_t>(ink.M * 257),
            static_cast<std::uint16_t>(ink.Y * 257), static_cast<std::uint16_t>(ink.K * 257)};
        if (!(wide == want)) ++mismatches;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(SeparatePixel16Test, KnownColoursAndTheMaxForm) {
  struct TCase {
    std::uint16_t R, G, B;
    PixelInk16 Ink;
  };
  // In the last case the largest channel is 40000, so K = 65535 - 40000 = 25535, M = 40000 - 30001
  // = 9999 and Y = 40000 - 12345 = 27655.
  const TCase cases[] = {
      {65535, 65535, 65535, {0, 0, 0, 0}},
      {0, 0, 0, {0, 0, 0, 65535}},
      {65535, 0, 0, {0, 65535, 65535, 0}},
      {1, 2, 3, {2, 1, 0, 65532}},
      {40000, 30001, 12345, {0, 9999, 27655, 25535}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SeparatePixel16(c.R, c.G, c.B), c.Ink);
}

TEST(SeparateRow16Test, RowsOfColourAndGreyFollowThePixelRule) {
  const std::vector<std::uint16_t> rgb = {1, 2, 3, 65535, 0, 300, 500, 500, 500};
  const std::vector<std::uint16_t> grey = {0, 1000, 65535};
  for (unsigned channels : {3u, 1u}) {
    const std::vector<std::uint16_t>& source = channels == 3 ? rgb : grey;
    std::vector<std::uint16_t> c(3), m(3), y(3), k(3);
    SeparateRow16(source.data(), channels, 3, c.data(), m.data(), y.data(), k.data());
    for (std::size_t x = 0; x < 3; ++x) {
      const std::uint16_t* p = source.data() + x * channels;
      const PixelInk16 want =
          channels == 3 ? SeparatePixel16(p[0], p[1], p[2]) : SeparatePixel16(p[0], p[0], p[0]);
      // The extra parentheses keep the macro from splitting the braced list at its commas.
      EXPECT_EQ((PixelInk16{c[x], m[x], y[x], k[x]}), want);
    }
  }
}

}  // namespace
}  // namespace Separation
