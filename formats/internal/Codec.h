#pragma once
// Inside formats/ only: one entry per picture format, carrying every verb the library has for it.
// RegisterPictureFormats, ReadPictureHeader and ReadPictureInfo walk the table (Codecs.cpp), so
// that a new format is its own file, one line there and one line in CMakeLists.txt.

#include <cstdint>
#include <span>

#include "Formats.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace Tintsep::Detail {

struct TPictureCodec {
  const char* Name;       // as TPicture knows it, e.g. "PNG"
  const char* Extension;  // for TPicture::SaveToFile's choice of writer, e.g. "png"
  // Returns whether the first bytes of a stream (up to 16, as many as there are) are this format's;
  // null: never recognised (a format that is only written).
  bool (*Matches)(std::span<const std::uint8_t> head);
  // Reads the whole stream (at its start) into the bitmap, as RegisterPictureFormats promises;
  // null: TPicture's own reader (BMP).
  void (*Load)(Vcl::TStream& stream, Vcl::TBitmap& bitmap);
  // Reads the header at the stream's start; false when it cannot be read. Null: none is read.
  bool (*ReadHeader)(Vcl::TStream& stream, TPictureHeader& header);
  // Reads the metadata from the stream's position into info (see ReadPictureInfo): damage gives
  // what was read before it; may raise Vcl::Exception, which keeps that too. Null: none.
  void (*ReadInfo)(Vcl::TStream& stream, TPictureInfo& info);
  // Returns the number of pictures from the stream's position, at least 1. Null: one.
  unsigned (*PageCount)(Vcl::TStream& stream);
  // Writes a pf24bit bitmap for TPicture::SaveToFile. Null: not written there.
  void (*Save)(const Vcl::TBitmap& bitmap, Vcl::TStream& stream);
  // Writes a plate as this format (see WritePlatePng). Null: not a plate format here.
  void (*WritePlate)(const Vcl::TBitmap& plate, Vcl::TStream& stream, int threads,
                     const TWriteInfo& info, const TRowsReady& ready);
};

// Returns every format, in the order in which they are tried on a file's first bytes.
std::span<const TPictureCodec* const> PictureCodecs();

}  // namespace Tintsep::Detail
