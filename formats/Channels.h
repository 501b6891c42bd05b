#pragma once
// A picture's channels as the file stores them, for pictures that a 24-bit bitmap cannot hold
// without changing them: a file already in CMYK. The tool reads these before falling back to
// TPicture, whose readers go on refusing them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Formats.h"
#include "vcl/Streams.h"

namespace Tintsep {

// The samples of one picture, interleaved, row 0 at top: Channels per pixel (1 grey, 3 RGB,
// 4 CMYK in ink amounts, 0 = no ink), each of Depth bits (8, or 16 in this machine's byte order).
// Row y starts Stride bytes after row y - 1, so that a colour transform can take it row by row.
struct TChannelImage {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  unsigned Channels = 0;
  unsigned Depth = 8;
  std::size_t Stride = 0;  // bytes per row
  std::vector<std::uint8_t> Samples;

  // Sizes the image, with rows packed, leaving its samples undefined.
  void SetSize(std::uint32_t width, std::uint32_t height, unsigned channels, unsigned depth);
  std::uint8_t* Row(std::uint32_t y) { return Samples.data() + y * Stride; }
  const std::uint8_t* Row(std::uint32_t y) const { return Samples.data() + y * Stride; }
};

// Reads the picture at the stream's start into image when it is CMYK (a CMYK or YCCK JPEG, its
// inverted samples turned back, Adobe's convention, taken with a note when it has no Adobe
// marker; a separated TIFF with four channels of 8 or 16 bits,
// contiguous or planar, the page of TScopedPage; channels beyond the four are ignored with a note),
// or, with depth 16, a 16-bit grey or RGB PNG or TIFF (alpha laid on white at 16 bits, with a
// note; grey as one channel), and returns true; returns false, with the stream anywhere, for any
// other picture, which TPicture reads. The limits and errors are the readers' (see
// RegisterPictureFormats); notes go to the thread's TScopedNotes.
bool ReadPictureChannels(Vcl::TStream& stream, TChannelImage& image, unsigned depth = 8);

// ---- 16-bit plates
// --------------------------------------------------------------------------------

// A plate of 16-bit ink amounts (0 = no ink, 65535 = full coverage), rows packed, row 0 at top.
struct TPlate16 {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::vector<std::uint16_t> Samples;
  std::uint16_t* Row(std::uint32_t y) { return Samples.data() + std::size_t{y} * Width; }
  const std::uint16_t* Row(std::uint32_t y) const {
    return Samples.data() + std::size_t{y} * Width;
  }
};

// Write as WritePlatePng, WritePlateTiff and WriteCmykTiff do, with 16-bit samples.
void WritePlatePng16(const TPlate16& plate, Vcl::TStream& stream, int threads = 1,
                     const TWriteInfo& info = {});
void WritePlateTiff16(const TPlate16& plate, Vcl::TStream& stream, int threads = 1,
                      const TWriteInfo& info = {});
void WriteCmykTiff16(const std::array<const TPlate16*, 4>& plates, Vcl::TStream& stream,
                     int threads = 1, const TWriteInfo& info = {});

}  // namespace Tintsep
