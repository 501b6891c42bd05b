#pragma once
// Inside formats/ only: libtiff over a TStream, shared by the TIFF reader and writer, with
// libtiff's messages routed into our exceptions instead of stderr.

#include <tiffio.h>

#include <exception>
#include <memory>
#include <string>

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

}  // namespace Tintsep::Detail
