#pragma once
// Inside formats/ only: libtiff over a TStream, shared by the TIFF reader and writer, with
// libtiff's messages routed into our exceptions instead of stderr.

#include <tiffio.h>
#include <zlib.h>

#include <exception>
#include <memory>
#include <string>

#include "Formats.h"
#include "internal/Deflate.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace Tintsep::Detail {

// The stream behind one open TIFF, with the first error met on either side.
struct TTiffIo {
  Vcl::TStream* Stream = nullptr;
  std::exception_ptr StreamError;
  std::string Message;     // libtiff's first error
  bool ShortRead = false;  // libtiff asked for bytes past the end
};

struct TTiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TTiffPtr = std::unique_ptr<TIFF, TTiffCloser>;

// Opens a TIFF over io's stream in mode ("rm", "w", "w8"); null when libtiff cannot, with io
// saying why.
TTiffPtr Open(TTiffIo& io, const char* mode);

// Raises the stream's error, or says what could not be read (what), with libtiff's own words
// after a colon when it gave any.
[[noreturn]] void FailRead(const TTiffIo& io, const std::string& what);

// Raises the stream's error, or EWriteError with libtiff's words, else fallback.
[[noreturn]] void FailWrite(const TTiffIo& io, const std::string& fallback);

// How the writer compresses strips after the horizontal predictor (each strip a zlib stream),
// measured with bench_png_write --tiff (four plates, one thread, the median of 5 rounds, on a
// shared machine, load 5; the big picture made as bench/compare.sh makes it, at 4096 x 4096):
//   library, level    chelsea 451 x 300   chart 256 x 192   big 4096 x 4096
//   zlib 1, RLE       10.6 ms  192 kB     1.2 ms  8.8 kB    1.09 s  39.0 MB
//   ISA-L 0            4.9 ms  272 kB     0.7 ms  6.7 kB    0.48 s  62.2 MB
//   ISA-L 1            5.3 ms  208 kB     0.8 ms  4.6 kB    0.55 s  39.2 MB
//   ISA-L 2            5.3 ms  208 kB     0.8 ms  4.6 kB    0.54 s  39.2 MB
//   ISA-L 3            7.0 ms  208 kB     1.8 ms  4.6 kB    0.90 s  39.3 MB
// As for PNG, ISA-L's level 1 is twice as fast as zlib's RLE at about its size (the small
// photograph 8 % bigger, the chart half the size); level 0 makes noisy plates 60 % bigger, and
// levels 2 and 3 gain nothing. Where the build has no ISA-L, zlib 1 with RLE stays.
inline constexpr TDeflateOptions kTiffDeflate = {kDefaultDeflate, 1, Z_RLE, true};

// WritePlateTiff with the deflate library and level given, for measuring them.
void WritePlateTiffWith(const Vcl::TBitmap& plate, Vcl::TStream& stream, int threads,
                        const TWriteInfo& info, const TDeflateOptions& deflate,
                        const TRowsReady& ready = {});

}  // namespace Tintsep::Detail
