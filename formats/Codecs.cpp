// The table of picture formats: one line per format, in the order a file's first bytes are
// tried. Each entry is defined in its format's own file.

#include "internal/Codec.h"

namespace Tintsep::Detail {

extern const TPictureCodec kPngCodec;
extern const TPictureCodec kJpegCodec;
extern const TPictureCodec kTiffCodec;
extern const TPictureCodec kBmpCodec;

std::span<const TPictureCodec* const> PictureCodecs() {
  static const TPictureCodec* const kCodecs[] = {
      &kPngCodec,
      &kJpegCodec,
      &kTiffCodec,
      &kBmpCodec,
  };
  return kCodecs;
}

}  // namespace Tintsep::Detail
