#pragma once
// Inside the library only: the bitmap's storage, and the Windows BMP reader and writer over it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "internal/PixelStore.h"
#include "vcl/Graphics.h"

namespace Vcl {

// Masks of a 16- or 32-bit pixel; alpha is kept but never used for colour.
struct TBitFields {
  std::uint32_t Red = 0, Green = 0, Blue = 0, Alpha = 0;
};

// What a bitmap is apart from who watches it: format, size, rows and colour table.
struct TBitmapImage {
  TPixelFormat Format = pfDevice;
  int Bits = 24;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::size_t Stride = 0;         // bytes per row, a multiple of 4
  TPixelStore Pixels;             // Height rows of Stride bytes, bottom row first
  std::vector<TRGBQuad> Palette;  // 2^Bits entries for 1-, 4- and 8-bit formats
  TBitFields Fields;              // for 15-, 16-, 32-bit and custom formats

  std::uint8_t* Row(std::int32_t top) const {
    return Pixels.Data() + static_cast<std::size_t>(Height - 1 - top) * Stride;
  }
};

struct TBitmap::Impl {
  TBitmapImage Image;
  std::vector<std::pair<std::uint64_t, std::function<void(TBitmap*)>>> Notices;
  std::uint64_t NextToken = 1;
};

// Friend of TBitmap: the codec and TPicture reach the storage through it.
struct TBitmapAccess {
  static TBitmapImage& Image(TBitmap& b) { return b.impl_->Image; }
  static const TBitmapImage& Image(const TBitmap& b) { return b.impl_->Image; }
};

// Returns bytes per row of a bitmap width pixels wide at bits per pixel, padded to 4 (64-bit).
std::uint64_t BmpRowBytes(std::uint64_t width, unsigned bits);
// Makes image an empty bitmap of the format and gives it width x height zero pixels (bits and
// fields only for pfCustom); populate as for TPixelStore.
void ShapeImage(TBitmapImage& image, TPixelFormat format, std::int32_t width, std::int32_t height,
                int bits = 0, TBitFields fields = {}, bool populate = true);

// As ShapeImage, with the pixels a private mapping of an open file's bytes from offset on (see
// TPixelStore::OfFile); false, with image as it was, where that cannot be done.
bool ShapeImageOnFile(TBitmapImage& image, TPixelFormat format, std::int32_t width,
                      std::int32_t height, int bits, TBitFields fields, std::intptr_t file,
                      std::uint64_t offset);

namespace Bmp {
// True when the head of a stream is a BMP file ("BM").
bool Matches(std::span<const std::uint8_t> head);
// Reads a BMP from the stream's current position into image (replaced only on success).
void Read(TStream& stream, TBitmapImage& image);
// Reads a BMP held without its file header (a bitmap resource, a clipboard DIB) into image.
void ReadDib(std::span<const std::uint8_t> dib, TBitmapImage& image);
// Returns what a BMP of image holds before its rows: the file header, a BITMAPINFOHEADER and the
// colour table or bit fields. Raises EInvalidGraphicOperation for an empty image or one too large.
std::vector<std::uint8_t> Header(const TBitmapImage& image);
// Writes image as a BITMAPINFOHEADER BMP in its own format.
void Write(const TBitmapImage& image, TStream& stream);
}  // namespace Bmp

}  // namespace Vcl
