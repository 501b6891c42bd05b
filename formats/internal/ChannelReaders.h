#pragma once
// Inside formats/ only: the readers of channels (see ReadPictureChannels), one per format that has
// pictures a 24-bit bitmap cannot hold. Each reads from the stream's start and returns false,
// reading no pixel, for a picture of its format that is not one of them.

#include "Channels.h"

namespace Tintsep::Detail {

bool ReadJpegChannels(Vcl::TStream& stream, TChannelImage& image);
// With depth 16 the TIFF reader also takes 16-bit grey and RGB pictures, and the PNG one takes
// 16-bit pictures (only).
bool ReadTiffChannels(Vcl::TStream& stream, TChannelImage& image, unsigned depth);
bool ReadPngChannels16(Vcl::TStream& stream, TChannelImage& image);

}  // namespace Tintsep::Detail
