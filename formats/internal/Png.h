#pragma once
// Inside formats/ only (and its tests and benchmarks): what the PNG reader and writer share, the
// writer's knobs, for the writers in Formats.h and for measuring them, and the reader's one.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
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
// The deflate library, measured with bench_png_write (four Up-filtered plates, one thread, the
// median of 5 rounds, on a shared machine; the big picture made as bench/compare.sh makes it, at
// 4096 x 4096):
//   library, level    chelsea 451 x 300   chart 256 x 192   big 4096 x 4096
//   zlib 1, RLE       9.6 ms  198 kB      0.5 ms  6.4 kB    1.09 s  39.4 MB
//   ISA-L 0           4.2 ms  268 kB      0.3 ms  7.1 kB    0.45 s  63.9 MB
//   ISA-L 1           4.4 ms  210 kB      0.3 ms  5.6 kB    0.42 s  39.9 MB
//   ISA-L 2           4.5 ms  209 kB      0.3 ms  5.6 kB    0.42 s  40.1 MB
//   ISA-L 3           6.4 ms  209 kB      1.0 ms  5.8 kB    0.72 s  40.1 MB
// ISA-L's level 1 is 2.2 (the photograph) to 2.6 (the big picture) times as fast as zlib's RLE
// and within 6 % of its size; level 0's fixed codes make noisy plates 60 % bigger, and levels 2
// and 3 gain nothing. Where the build has no ISA-L, zlib 1 with RLE stays.
struct TPngOptions {
  int Filter = 2;  // PNG filter type for every row: 0 none, 1 sub, 2 up, 4 Paeth
  TDeflateLibrary Deflate = kDefaultDeflate;
  int Level = 1;                     // the library's level: zlib 0-9, ISA-L 0-3
  int Strategy = Z_RLE;              // zlib's strategy
  std::size_t SliceBytes = 1 << 20;  // filtered bytes compressed as one piece
  TRowsReady Ready;                  // when the rows are still being made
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

// The least inflated size of image data for which the reader takes the streaming route where it
// can: below it the fixed costs (a thread) outweigh the faster inflate. Milliseconds a picture
// (bench_png_read, 50 copies of a crop of the noisy picture): 128 x 128 (48 kB) libspng 0.38,
// streaming 0.60; 180 x 180 (97 kB) 0.76, 0.74; 300 x 300 (270 kB) 2.5, 1.9.
// Settable for comparing the two routes in tests and measurements, not while a picture is read.
constexpr std::uint64_t kPngWholeStreamFrom = 1 << 18;
void SetPngWholeStreamFrom(std::uint64_t bytes);

}  // namespace Tintsep::Detail
