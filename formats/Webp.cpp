// WebP: lossy and lossless pictures through libwebp, opaque ones decoded straight into the
// bitmap's rows; the first frame of an animation through libwebpdemux, laid on its canvas; and
// the metadata, from the chunks read by hand.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Formats.h"
#include "internal/ByteCursor.h"
#include "internal/Codec.h"
#include "internal/Exif.h"
#include "internal/Support.h"
#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

namespace {

// Enough of the file's start for libwebp to tell the picture's size and kind.
constexpr std::size_t kHeadBytes = 64;

[[noreturn]] void Fail(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      throw Vcl::EInvalidGraphic("WebP: the file is truncated");
    case VP8_STATUS_OUT_OF_MEMORY:
      throw Vcl::EOutOfResources("WebP: out of memory");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      throw Vcl::EInvalidGraphic("WebP: the file uses a feature that libwebp does not support");
    default:
      throw Vcl::EInvalidGraphic("WebP: the file is damaged: " +
                                 std::string(status == VP8_STATUS_BITSTREAM_ERROR
                                                 ? "bitstream error"
                                                 : "invalid header or chunk"));
  }
}

// The length of the whole file as its RIFF header gives it.
std::uint64_t RiffLength(std::span<const std::uint8_t> head) {
  if (head.size() < 12) return 0;
  return std::uint64_t{head[4]} + (std::uint64_t{head[5]} << 8) + (std::uint64_t{head[6]} << 16) +
         (std::uint64_t{head[7]} << 24) + 8;
}

WebPBitstreamFeatures Features(std::span<const std::uint8_t> head) {
  WebPBitstreamFeatures features{};
  if (const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features)) {
    Fail(status);
  }
  return features;
}

// Reads the rest of the file after head, as long as the RIFF header says; in blocks, so that a
// header claiming more than the file holds costs no more than the file.
std::vector<std::uint8_t> ReadWhole(Vcl::TStream& stream, std::vector<std::uint8_t> bytes) {
  const std::uint64_t length = RiffLength(bytes);
  if (length < 12) throw Vcl::EInvalidGraphic("WebP: the file is damaged: invalid RIFF size");
  if (bytes.size() > length) bytes.resize(length);
  while (bytes.size() < length) {
    const std::size_t got = bytes.size();
    const std::size_t block = std::min<std::uint64_t>(length - got, std::size_t{1} << 20);
    bytes.resize(got + block);
    const std::vector<std::uint8_t> more = ReadUpTo(stream, block);
    std::memcpy(bytes.data() + got, more.data(), more.size());
    if (more.size() < block) throw Vcl::EInvalidGraphic("WebP: the file is truncated");
  }
  return bytes;
}

struct TWebpFree {
  void operator()(std::uint8_t* p) const { WebPFree(p); }
};

// Lays BGRA pixels on white paper into a pf24bit row; returns whether any was not opaque.
bool OnWhiteRow(const std::uint8_t* bgra, std::uint8_t* bgr, std::size_t width) {
  bool seen_transparency = false;
  for (std::size_t x = 0; x < width; ++x) {
    const unsigned a = bgra[4 * x + 3];
    seen_transparency |= a != 255;
    for (int k = 0; k < 3; ++k) bgr[3 * x + k] = OnWhite(bgra[4 * x + k], a);
  }
  return seen_transparency;
}

// Decodes a still picture (the whole file, or an animation's frame) of width x height into the
// bitmap's rows from (left, top); returns whether any pixel was not opaque.
bool DecodeStill(std::span<const std::uint8_t> data, const WebPBitstreamFeatures& features,
                 Vcl::TBitmap& bitmap, std::uint32_t left, std::uint32_t top) {
  const std::size_t width = static_cast<std::size_t>(features.width);
  const std::size_t height = static_cast<std::size_t>(features.height);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) Fail(VP8_STATUS_INVALID_PARAM);
  WebPDecBuffer& output = config.output;
  const std::size_t stride = bitmap.GetBytesPerRow();
  std::uint8_t* bottom = bitmap.GetScanline(static_cast<std::int32_t>(top + height - 1));
  // Bitmap rows are bottom-up: libwebp's flip writes the first row last.
  const bool straight =
      !features.has_alpha && left == 0 &&
      bitmap.GetScanline(static_cast<std::int32_t>(top)) == bottom + (height - 1) * stride;
  // Not cleared: its pages are only taken as libwebp writes the rows, so that a damaged file
  // costs no more than it holds.
  std::unique_ptr<std::uint8_t[]> own;
  output.colorspace = features.has_alpha ? MODE_BGRA : MODE_BGR;
  output.is_external_memory = 1;
  if (straight) {
    config.options.flip = 1;
    output.u.RGBA.rgba = bottom;
    output.u.RGBA.stride = static_cast<int>(stride);
    output.u.RGBA.size = stride * (height - 1) + 3 * width;
  } else {
    const std::size_t bpp = features.has_alpha ? 4 : 3;
    output.u.RGBA.size = bpp * width * height;
    try {
      own = std::make_unique_for_overwrite<std::uint8_t[]>(output.u.RGBA.size);
    } catch (const std::bad_alloc&) {
      throw Vcl::EOutOfResources("WebP: out of memory");
    }
    output.u.RGBA.rgba = own.get();
    output.u.RGBA.stride = static_cast<int>(bpp * width);
  }
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&output);
  if (status != VP8_STATUS_OK) Fail(status);
  if (straight) return false;
  bool seen_transparency = false;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.GetScanline(static_cast<std::int32_t>(top + y)) + 3 * left;
    if (features.has_alpha) {
      seen_transparency |= OnWhiteRow(own.get() + 4 * width * y, row, width);
    } else {
      std::memcpy(row, own.get() + 3 * width * y, 3 * width);
    }
  }
  return seen_transparency;
}

struct TDemux {
  WebPDemuxer* D = nullptr;
  ~TDemux() { WebPDemuxDelete(D); }
};

// Lays an animation's first frame on its canvas, which viewers show transparent, so white here.
void DecodeFirstFrame(std::span<const std::uint8_t> bytes, std::uint32_t width,
                      std::uint32_t height, Vcl::TBitmap& bitmap, TLoadNotes& notes) {
  const WebPData data{bytes.data(), bytes.size()};
  TDemux demux{WebPDemux(&data)};
  if (!demux.D) throw Vcl::EInvalidGraphic("WebP: the file is damaged: invalid animation");
  WebPIterator frame{};
  if (!WebPDemuxGetFrame(demux.D, 1, &frame)) {
    throw Vcl::EInvalidGraphic("WebP: the animation holds no frame");
  }
  const std::span<const std::uint8_t> fragment(frame.fragment.bytes, frame.fragment.size);
  const std::uint32_t left = static_cast<std::uint32_t>(frame.x_offset);
  const std::uint32_t top = static_cast<std::uint32_t>(frame.y_offset);
  notes.Frames = WebPDemuxGetI(demux.D, WEBP_FF_FRAME_COUNT);
  WebPDemuxReleaseIterator(&frame);
  WebPBitstreamFeatures features = Features(fragment);
  const std::uint64_t right = std::uint64_t{left} + static_cast<std::uint32_t>(features.width);
  const std::uint64_t bottom = std::uint64_t{top} + static_cast<std::uint32_t>(features.height);
  if (right > width || bottom > height) {
    throw Vcl::EInvalidGraphic("WebP: the file is damaged: a frame is larger than its canvas");
  }
  // Blending and disposal concern the frames after it; the first is laid on an empty canvas.
  notes.Transparency |= DecodeStill(fragment, features, bitmap, left, top);
  // The paper only once the frame is decoded, so that a damaged one costs no more than it holds.
  if (left != 0 || top != 0 || right != width || bottom != height) {
    notes.Transparency = true;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = bitmap.GetScanline(static_cast<std::int32_t>(y));
      if (y < top || y >= bottom) {
        std::memset(row, 255, 3 * std::size_t{width});
        continue;
      }
      std::memset(row, 255, 3 * std::size_t{left});
      std::memset(row + 3 * right, 255, 3 * (width - right));
    }
  }
}

void LoadWebpInto(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  std::vector<std::uint8_t> bytes = ReadUpTo(stream, kHeadBytes);
  const WebPBitstreamFeatures features = Features(bytes);
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  CheckPictureSize("WebP", width, height);
  bytes = ReadWhole(stream, std::move(bytes));
  bitmap.SetPixelFormat(Vcl::pf24bit);
  bitmap.SetSizeForReader(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  TLoadNotes notes;
  if (features.has_animation) {
    DecodeFirstFrame(bytes, width, height, bitmap, notes);
  } else {
    notes.Transparency = DecodeStill(bytes, features, bitmap, 0, 0);
  }
  notes.Report();
}

void LoadWebp(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  try {
    LoadWebpInto(stream, bitmap);
  } catch (...) {
    bitmap.SetSize(0, 0);
    throw;
  }
}

bool ReadWebpHeader(Vcl::TStream& stream, TPictureHeader& header) {
  const std::vector<std::uint8_t> head = ReadUpTo(stream, kHeadBytes);
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK) return false;
  header.Width = static_cast<std::uint32_t>(features.width);
  header.Height = static_cast<std::uint32_t>(features.height);
  const std::uint64_t pixels = std::uint64_t{header.Width} * header.Height;
  // The whole file is held; lossless decoding and animation frames keep a 32-bit picture inside
  // libwebp; alpha is decoded beside the bitmap as 32 bits and laid on paper from there; lossy
  // decoding holds a few rows of macroblocks.
  const std::int64_t file = stream.GetSize();
  const std::uint64_t length = RiffLength(head);
  header.ReaderBytes =
      file > 0 ? std::min<std::uint64_t>(length, static_cast<std::uint64_t>(file)) : length;
  if (features.format != 1 || features.has_animation) header.ReaderBytes += 4 * pixels;
  if (features.has_alpha || features.has_animation) header.ReaderBytes += 5 * pixels;
  header.ReaderBytes += 256 * std::uint64_t{header.Width} + (1u << 20);
  return true;
}

bool MatchesWebp(std::span<const std::uint8_t> head) {
  return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
         std::memcmp(head.data() + 8, "WEBP", 4) == 0;
}

// ---- What the file says besides its pixels --------------------------------------------------

void ReadWebpInfo(Vcl::TStream& stream, TPictureInfo& info) {
  const std::vector<std::uint8_t> riff = ReadUpTo(stream, 12);
  if (!MatchesWebp(riff)) return;
  // A chunk's length is checked against what the file holds before it is read, so that a cut
  // file costs no more than it holds.
  const std::int64_t size = stream.GetSize();
  // Only an extended file that says so holds a profile, as libwebp's demuxer and the programs
  // that read through it take it.
  bool profiled = false;
  try {
    for (int chunks = 0; chunks < 100000; ++chunks) {
      const std::vector<std::uint8_t> head_bytes = ReadUpTo(stream, 8);
      Vcl::TByteCursor head(head_bytes, "WebP", Vcl::TByteOrder::Little);
      const std::string_view type = head.Text(4, "chunk type");
      const std::uint32_t length = head.U32("chunk length");
      const std::int64_t padded = std::int64_t{length} + (length & 1);
      const bool icc =
          type == "ICCP" && profiled && info.Profile.empty() && info.ProfileDamage.empty();
      if (size >= 0 && length > size - stream.GetPosition()) {
        if (icc) {
          info.ForeignProfile = true;
          info.ProfileDamage = "the WebP ICCP chunk is cut short: " + std::to_string(length) +
                               " bytes claimed, " + std::to_string(size - stream.GetPosition()) +
                               " in the file";
        }
        break;
      }
      if (chunks == 0 && type == "VP8X" && length >= 10) {
        const std::vector<std::uint8_t> flags = ReadUpTo(stream, 1);
        profiled = Vcl::TByteCursor(flags, "WebP", Vcl::TByteOrder::Little).U8("VP8X flags") & 0x20;
        stream.Seek(padded - 1, Vcl::TSeekOrigin::soCurrent);
        continue;
      }
      if (icc && length > (64u << 20)) {
        info.ForeignProfile = true;
        info.ProfileDamage = "the WebP ICCP chunk is over the size limit of 64 MiB";
      }
      if ((type != "EXIF" && !icc) || length > (64u << 20)) {
        stream.Seek(padded, Vcl::TSeekOrigin::soCurrent);
        continue;
      }
      const std::vector<std::uint8_t> data = ReadUpTo(stream, length);
      Vcl::TByteCursor(data, "WebP", Vcl::TByteOrder::Little).Need(length, "chunk data");
      stream.Seek(padded - length, Vcl::TSeekOrigin::soCurrent);
      if (icc) {
        info.ForeignProfile = !IsSrgbProfile(data);
        info.Profile = data;
        continue;
      }
      // Some writers keep JPEG's identifier in front of the TIFF structure.
      std::span<const std::uint8_t> block(data);
      if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) {
        block = block.subspan(6);
      }
      const TPictureInfo exif = ReadExif(block);
      info.Orientation = exif.Orientation;
      info.XDpi = exif.XDpi;
      info.YDpi = exif.YDpi;
    }
  } catch (const Vcl::EFieldPastEnd&) {
    // A cut file: what the chunks before the cut say stands.
  }
}

}  // namespace

extern const TPictureCodec kWebpCodec = {
    .Name = "WebP",
    .Extension = "webp",
    .Matches = MatchesWebp,
    .Load = LoadWebp,
    .ReadHeader = ReadWebpHeader,
    .ReadInfo = ReadWebpInfo,
    .PageCount = nullptr,
    .Save = nullptr,
    .WritePlate = nullptr,
};

}  // namespace Tintsep::Detail
