// BMP: TPicture reads and writes it itself; here are what the file says besides its pixels, and
// the resolution of a BMP that TBitmap wrote.

#include <cmath>

#include "Formats.h"
#include "internal/ByteCursor.h"
#include "internal/Codec.h"
#include "internal/Support.h"

namespace Tintsep {

namespace Detail {

namespace {

bool MatchesBmp(std::span<const std::uint8_t> head) {
  return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

void ReadBmpInfo(Vcl::TStream& stream, TPictureInfo& info) {
  const std::vector<std::uint8_t> bytes = ReadUpTo(stream, 46);
  Vcl::TByteCursor in(bytes, "BMP", Vcl::TByteOrder::Little);
  in.Seek(14, "info header");
  if (in.U32("info header size") < 40) return;  // OS/2 headers hold no resolution
  in.Seek(38, "pixels per metre");
  const std::int32_t x = in.I32("horizontal pixels per metre");
  const std::int32_t y = in.I32("vertical pixels per metre");
  if (x > 0 && y > 0) {
    info.XDpi = x * 0.0254;
    info.YDpi = y * 0.0254;
  }
}

}  // namespace

extern const TPictureCodec kBmpCodec = {
    .Name = "BMP",
    .Extension = "bmp",
    .Matches = MatchesBmp,
    .Load = nullptr,
    .ReadHeader = nullptr,
    .ReadInfo = ReadBmpInfo,
    .PageCount = nullptr,
    .Save = nullptr,
    .WritePlate = nullptr,
};

}  // namespace Detail

void SetBmpResolution(Vcl::TStream& stream, std::int64_t start, double xDpi, double yDpi) {
  if (xDpi <= 0 || yDpi <= 0) return;
  std::uint8_t ppm[8];
  const auto put = [&](std::uint8_t* p, double dpi) {
    const auto v = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(ppm, xDpi);
  put(ppm + 4, yDpi);
  const std::int64_t end = stream.GetPosition();
  stream.SetPosition(start + 38);
  stream.WriteBuffer(ppm, sizeof ppm);
  stream.SetPosition(end);
}

}  // namespace Tintsep
