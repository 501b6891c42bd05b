/*
 * Works backwards from each output pixel to the stored one it shows, filling a second bitmap that
 * then replaces the caller's.
 */
#include "Orient.h"

#include <cstring>

namespace Tintsep {

void ApplyOrientation(Vcl::TBitmap& bitmap, int orientation) {
  if (orientation < 2 || orientation > 8) return;
  const std::int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  const bool swap = SwapsAxes(orientation);
  Vcl::TBitmap out;
  out.SetPixelFormat(Vcl::pf24bit);
  // Swapped axes keep x below h and y below w, so cases 5 to 8 stay inside the stored picture.
  out.SetSize(swap ? h : w, swap ? w : h);
  const std::int32_t ow = out.GetWidth(), oh = out.GetHeight();
  // For each output pixel (x, y), the stored pixel it shows.
  for (std::int32_t y = 0; y < oh; ++y) {
    std::uint8_t* dst = out.GetScanline(y);
    for (std::int32_t x = 0; x < ow; ++x) {
      std::int32_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        // With w 4 and h 3, output pixel (0, 0) shows stored (0, 2), the bottom left corner.
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      std::memcpy(dst + 3 * x, bitmap.GetScanline(sy) + 3 * sx, 3);
    }
  }
  // Only after the loop, which needs the stored pixels unchanged.
  bitmap.Assign(out);
}

}  // namespace Tintsep
