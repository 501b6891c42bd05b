#pragma once
// The pixel rule: one 24-bit colour to four ink amounts (0 = no ink, 255 = full coverage).

#include <cstdint>

namespace Separation {

// Ink amounts of one pixel, in plate order.
struct PixelInk {
  std::uint8_t C;
  std::uint8_t M;
  std::uint8_t Y;
  std::uint8_t K;
  friend bool operator==(const PixelInk&, const PixelInk&) = default;
};

// Returns the inks of the pixel whose bytes are blue, green, red in memory order: complements of
// the colours with all of their common grey taken out as black.
constexpr PixelInk SeparatePixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  const std::uint8_t c = static_cast<std::uint8_t>(255 - red);
  const std::uint8_t m = static_cast<std::uint8_t>(255 - green);
  const std::uint8_t y = static_cast<std::uint8_t>(255 - blue);
  std::uint8_t k = c < m ? c : m;
  if (y < k) k = y;
  return {static_cast<std::uint8_t>(c - k), static_cast<std::uint8_t>(m - k),
          static_cast<std::uint8_t>(y - k), k};
}

}  // namespace Separation
