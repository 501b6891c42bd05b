/*
 * Splits interleaved 16-bit samples into four one-sample-per-pixel ink rows.
 */
#include "SeparateRow16.h"

namespace Separation {

void SeparateRow16(const std::uint16_t* source, unsigned channels, std::size_t n, std::uint16_t* c,
                   std::uint16_t* m, std::uint16_t* y, std::uint16_t* k) {
  for (std::size_t x = 0; x < n; ++x) {
    const std::uint16_t* p = source + x * channels;
    const PixelInk16 ink =
        channels == 1 ? SeparatePixel16(p[0], p[0], p[0]) : SeparatePixel16(p[0], p[1], p[2]);
    // Unlike SeparateRow, this stores to all four plates unconditionally, so none may be null.
    c[x] = ink.C;
    m[x] = ink.M;
    y[x] = ink.Y;
    k[x] = ink.K;
  }
}

}  // namespace Separation
