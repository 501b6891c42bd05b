/*
 * Sizes the buffer for a picture's samples and chooses, by the file's first bytes, the reader that
 * fills it.
 */
#include "Channels.h"

#include <cstring>

#include "internal/ChannelReaders.h"
#include "internal/Support.h"

namespace Tintsep {

void TChannelImage::SetSize(std::uint32_t width, std::uint32_t height, unsigned channels,
                            unsigned depth) {
  Width = width;
  Height = height;
  Channels = channels;
  Depth = depth;
  // Widening the width first keeps the product out of 32-bit arithmetic. Ten CMYK pixels at 16
  // bits take 10 * 4 * 2 = 80 bytes.
  Stride = std::size_t{width} * channels * (depth / 8);
  // Emptying and shrinking first lets the old block go before the new one is allocated.
  Samples.clear();
  Samples.shrink_to_fit();
  Samples.resize(Stride * height);
}

bool ReadPictureChannels(Vcl::TStream& stream, TChannelImage& image, unsigned depth) {
  stream.SetPosition(0);
  const std::vector<std::uint8_t> head = Detail::ReadUpTo(stream, 4);
  // The signature bytes are part of the picture, so the chosen reader starts again from 0.
  stream.SetPosition(0);
  if (head.size() < 4) return false;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    return Detail::ReadJpegChannels(stream, image);
  }
  if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) {
    return Detail::ReadTiffChannels(stream, image, depth);
  }
  if (depth == 16 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') {
    return Detail::ReadPngChannels16(stream, image);
  }
  return false;
}

}  // namespace Tintsep
