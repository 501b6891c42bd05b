// Picture files in the tool's tests, compared by what they hold rather than by their bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Channels.h"
#include "Formats.h"
#include "TestFiles.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace Tintsep {

// What a picture file holds: its pixels as the formats library reads them (its samples, for a
// CMYK one) and, for a PNG, every chunk but the compressed data; a file that is no picture, its
// bytes. Written files are compared by this: ISA-L's deflate, with several threads compressing
// at once, now and then picks other matches for the same rows, so the same plates can come out
// in other bytes.
inline std::string Shown(const std::filesystem::path& path) {
  static std::once_flag registered;
  std::call_once(registered, [] { RegisterPictureFormats(); });
  const std::string bytes = ReadFile(path);
  std::string shown;
  // The PNG's chunks other than IDAT, each with its length, type, data and CRC.
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0) {
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
      const auto byte = [&](std::size_t i) { return std::uint32_t{std::uint8_t(bytes[at + i])}; };
      const std::size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
      if (size > bytes.size() - at - 12) return bytes;
      if (bytes.compare(at + 4, 4, "IDAT") != 0) shown.append(bytes, at, size + 12);
      at += size + 12;
    }
  }
  try {
    Vcl::TMemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    TChannelImage channels;
    if (ReadPictureChannels(stream, channels)) {
      shown += "channels " + std::to_string(channels.Channels) + " " +
               std::to_string(channels.Width) + "x" + std::to_string(channels.Height) + ":";
      shown.append(channels.Samples.begin(), channels.Samples.end());
      return shown;
    }
    stream.Seek(0, Vcl::TSeekOrigin::soBeginning);
    Vcl::TPicture picture;
    picture.LoadFromStream(stream);
    const Vcl::TBitmap& bitmap = *picture.GetBitmap();
    static constexpr int kBits[] = {24, 1, 4, 8, 16, 16, 24, 32};
    const int format = bitmap.GetPixelFormat();
    if (format < 0 || format > 7) return bytes;
    const std::size_t row = (std::size_t(bitmap.GetWidth()) * kBits[format] + 7) / 8;
    shown += "format " + std::to_string(format) + " " + std::to_string(bitmap.GetWidth()) + "x" +
             std::to_string(bitmap.GetHeight()) + ":";
    for (const Vcl::TRGBQuad& entry : bitmap.GetPalette()) {
      shown += {char(entry.Blue), char(entry.Green), char(entry.Red)};
    }
    for (std::int32_t y = 0; y < bitmap.GetHeight(); ++y) {
      const std::uint8_t* line = bitmap.GetScanline(y);
      shown.append(reinterpret_cast<const char*>(line), row);
    }
    return shown;
  } catch (const std::exception&) {
    return bytes;
  }
}

}  // namespace Tintsep
