#pragma once
// The PNG writer's knobs, for the writers in Formats.h and for measuring them. Not for other users.

#include <zlib.h>

#include <cstddef>
#include <vector>

#include "Graphics.h"
#include "Streams.h"

namespace Tintsep::Detail {

// How the image data is filtered and compressed.
struct TPngOptions {
  int Filter = 2;                     // PNG filter type for every row: 0 none, 1 sub, 2 up, 4 Paeth
  int Level = 1;                      // zlib level
  int Strategy = Z_DEFAULT_STRATEGY;  // zlib strategy
  std::size_t SliceBytes = 1 << 20;   // filtered bytes compressed as one piece
};

// One image to write: a pf24bit bitmap, written as grey from byte 0 of each pixel (Channels 1)
// or as RGB (Channels 3).
struct TPngImage {
  const Vcl::TBitmap* Bitmap;
  Vcl::TStream* Stream;
  int Channels;
};

// Writes the images with up to threads threads in all.
void WritePngImages(const std::vector<TPngImage>& images, int threads, const TPngOptions& options);

}  // namespace Tintsep::Detail
