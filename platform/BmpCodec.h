#pragma once
// Inside the library only: the bitmap's storage, and the Windows BMP reader and writer over it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "Graphics.h"

namespace Vcl {

// Zero-filled pixel memory. Large blocks come straight from mmap, so a fresh bitmap costs neither a
// copy nor a memset; on POSIX, blocks of 16 MiB and more are faulted in at once on several threads.
class TPixelStore {
 public:
  TPixelStore() = default;
  // Allocates size bytes, all 0; raises EOutOfResources naming what when there is no memory.
  // Without populate, a big block is left to be faulted in as it is written (a reader's, which a
  // file may fill only in part).
  TPixelStore(std::size_t size, const std::string& what, bool populate = true);
  // Allocates head.size() + size bytes of an empty file (a POSIX descriptor) on the disk, maps them
  // shared and writes head at their start; the store is the size bytes after it, all 0, and what
  // is written there is written to the file. Returns 0, or the system's error number with the file
  // left empty: ENOSPC when the disk cannot hold it, others where it cannot be done here.
  static int InFile(int file, std::span<const std::uint8_t> head, std::size_t size,
                    TPixelStore& store);
  // Maps size bytes of an open file (a POSIX descriptor) from offset on, privately: the store
  // reads as the file, and what is written to it is the process's own, never the file's. The file
  // must hold them all. Returns 0, or the system's error number where it cannot be done here.
  static int OfFile(std::intptr_t file, std::uint64_t offset, std::size_t size,
                    TPixelStore& store);
  TPixelStore(TPixelStore&& other) noexcept { Swap(other); }
  TPixelStore& operator=(TPixelStore&& other) noexcept {
    TPixelStore moved(std::move(other));
    Swap(moved);
    return *this;
  }
  ~TPixelStore();
  void Swap(TPixelStore& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    std::swap(base_, other.base_);
  }
  std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped when the block came from mmap, else 0
  std::uint8_t* base_ = nullptr;  // where the mapping starts, when it is not at data_
};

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
// Returns what a BMP of image holds before its rows: the file header, a BITMAPINFOHEADER and the
// colour table or bit fields. Raises EInvalidGraphicOperation for an empty image or one too large.
std::vector<std::uint8_t> Header(const TBitmapImage& image);
// Writes image as a BITMAPINFOHEADER BMP in its own format.
void Write(const TBitmapImage& image, TStream& stream);
}  // namespace Bmp

}  // namespace Vcl
