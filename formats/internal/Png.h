#pragma once
// Inside formats/ only (and its tests and benchmarks): what the PNG reader and writer share, the
// writer's knobs, for the writers in Formats.h and for measuring them, and the reader's one.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Formats.h"
#include "internal/Deflate.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace Tintsep::Detail {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Writes a pf24bit bitmap as an RGB PNG for TPicture::SaveToFile; raises
// EInvalidGraphicOperation for any other.
void SavePng(const Vcl::TBitmap& bitmap, Vcl::TStream& stream);

// How the image data is filtered and compressed. The defaults were measured on four plates
// separated from an 8192 x 8192 photograph-like picture, two threads (bilinear enlargement of a
// photograph, with and without sensor-like noise; seconds for all four plates, total size):
//   filter      zlib level, strategy   noisy           smooth
//   none        1, default             2.31 s  141 MB
//   sub         1, default             1.24 s  117 MB   0.88 s  44 MB
//   sub         1, RLE                 0.91 s  102 MB   0.73 s  37 MB
//   up          1, default             1.48 s  123 MB   1.02 s  42 MB
//   up          1, RLE                 1.05 s  102 MB   0.86 s  31 MB
//   up          3, default             2.65 s  120 MB
//   up          6, default             6.15 s  117 MB
//   Paeth       1, RLE                 1.48 s  105 MB   1.06 s  31 MB
//   Paeth       3, default             3.17 s  119 MB   2.20 s  38 MB
// Plates of photographs are mostly noise after filtering, which Huffman coding handles and string
// matching does not: RLE is both faster and smaller than the default strategy at any level. "Up"
// with RLE is within a few percent of the fastest and the smallest in both cases.
struct TPngOptions {
  int Filter = 2;                    // PNG filter type for every row: 0 none, 1 sub, 2 up, 4 Paeth
  TDeflateLibrary Deflate = kDefaultDeflate;
  int Level = 1;                     // the library's level
  int Strategy = Z_RLE;              // zlib's strategy
  std::size_t SliceBytes = 1 << 20;  // filtered bytes compressed as one piece
};

// One image to write: a pf24bit bitmap, written as grey from byte 0 of each pixel (Channels 1)
// or as RGB (Channels 3).
struct TPngImage {
  const Vcl::TBitmap* Bitmap;
  Vcl::TStream* Stream;
  int Channels;
  TWriteInfo Info = {};
};

// Writes the images with up to threads threads in all.
void WritePngImages(const std::vector<TPngImage>& images, int threads, const TPngOptions& options);

// The least inflated size of image data for which the reader takes the whole-stream route
// (libdeflate) where it can: below about a megabyte its fixed costs outweigh the faster inflate.
// Settable for comparing the two routes in tests and measurements, not while a picture is read.
constexpr std::uint64_t kPngWholeStreamFrom = 1 << 20;
void SetPngWholeStreamFrom(std::uint64_t bytes);

}  // namespace Tintsep::Detail
