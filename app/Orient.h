#pragma once
// Turning pictures upright by their EXIF orientation.

#include "vcl/Graphics.h"

namespace Tintsep {

// Replaces a pf24bit bitmap by the upright picture its EXIF orientation (1 to 8) describes:
// 2 mirrored, 3 turned half round, 4 flipped, 5 transposed, 6 turned a quarter clockwise to be
// upright, 7 transversed, 8 turned a quarter anticlockwise. 1 and other values leave it.
void ApplyOrientation(Vcl::TBitmap& bitmap, int orientation);

// True when the orientation swaps width and height (5 to 8).
inline bool SwapsAxes(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace Tintsep
