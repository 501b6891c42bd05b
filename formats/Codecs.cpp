// The table of picture formats: one line per format, in the order a file's first bytes are
// tried. Each entry is defined in its format's own file.

#include "internal/Codec.h"

namespace Tintsep::Detail {

extern const TPictureCodec kPngCodec;
extern const TPictureCodec kJpegCodec;
extern const TPictureCodec kTiffCodec;
extern const TPictureCodec kBmpCodec;
extern const TPictureCodec kGifCodec;
extern const TPictureCodec kWebpCodec;

std::span<const TPictureCodec* const> PictureCodecs() {
  // A line for each format, so that a new one is a line of its own.
  // clang-format off
  static const TPictureCodec* const kCodecs[] = {
      &kPngCodec,
      &kJpegCodec,
      &kTiffCodec,
      &kBmpCodec,
      &kGifCodec,
      &kWebpCodec,
  };
  // clang-format on
  return kCodecs;
}

}  // namespace Tintsep::Detail
