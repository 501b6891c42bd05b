#pragma once
// The pixel rule at 16 bits: the same rule as SeparatePixel's, on samples of 0..65535, for pictures
// whose channels have 16 bits. It has no rounding, so on 8-bit values widened by 257 it gives the
// 8-bit inks widened by 257.

#include <cstddef>
#include <cstdint>

namespace Separation {

struct PixelInk16 {
  std::uint16_t C;
  std::uint16_t M;
  std::uint16_t Y;
  std::uint16_t K;
  friend bool operator==(const PixelInk16&, const PixelInk16&) = default;
};

// Returns the inks of a pixel: complements of the colours with all of their common grey taken out
// as black.
constexpr PixelInk16 SeparatePixel16(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  const auto c = static_cast<std::uint16_t>(65535 - red);
  const auto m = static_cast<std::uint16_t>(65535 - green);
  const auto y = static_cast<std::uint16_t>(65535 - blue);
  std::uint16_t k = c < m ? c : m;
  if (y < k) k = y;
  return {static_cast<std::uint16_t>(c - k), static_cast<std::uint16_t>(m - k),
          static_cast<std::uint16_t>(y - k), k};
}

// Separates n pixels of channels samples each (3: red, green, blue; 1: grey, whose inks are all
// black) into four plate rows of n samples.
void SeparateRow16(const std::uint16_t* source, unsigned channels, std::size_t n, std::uint16_t* c,
                   std::uint16_t* m, std::uint16_t* y, std::uint16_t* k);

}  // namespace Separation
