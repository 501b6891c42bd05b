#pragma once
// For tests on Windows: what the screen shows, as a bitmap, and a PNG of it for a person to look
// at. Include after the library's headers and windows.h.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "vcl/Graphics.h"

namespace Vcl::Testing {

// The screen's pixels of a rectangle of the screen, as a 24-bit bitmap.
inline void CaptureScreen(const ::RECT& r, TBitmap& out) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  out.SetPixelFormat(pf24bit);
  out.SetSize(w, h);
  const ::HDC screen = ::GetDC(nullptr);
  const ::HDC mem = ::CreateCompatibleDC(screen);
  const ::HBITMAP bmp = ::CreateCompatibleBitmap(screen, w, h);
  const ::HGDIOBJ old = ::SelectObject(mem, bmp);
  ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  ::SelectObject(mem, old);
  ::BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;  // bottom-up, as TBitmap holds its rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  ::GetDIBits(mem, bmp, 0, static_cast<::UINT>(h), out.GetScanline(h - 1), &info, DIB_RGB_COLORS);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
}

// The screen's pixels of a window's client area.
inline void CaptureClient(::HWND window, TBitmap& out) {
  ::RECT r{};
  ::GetClientRect(window, &r);
  ::POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  CaptureScreen({origin.x, origin.y, origin.x + r.right, origin.y + r.bottom}, out);
}

// Writes a 24-bit bitmap as a PNG with stored (uncompressed) deflate blocks: enough for a picture
// to look at.
inline void SavePng(const TBitmap& b, const std::string& path) {
  auto crc = [](const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : s) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  std::string raw;
  for (std::int32_t y = 0; y < b.GetHeight(); ++y) {
    raw += '\0';
    const std::uint8_t* row = b.GetScanline(y);
    for (std::int32_t x = 0; x < b.GetWidth(); ++x)
      raw += {static_cast<char>(row[3 * x + 2]), static_cast<char>(row[3 * x + 1]),
              static_cast<char>(row[3 * x])};
  }
  std::string z = "\x78\x01";
  std::uint32_t a = 1, s = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    s = (s + a) % 65521;
  }
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
    z += {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n),
          static_cast<char>(~n >> 8)};
    z += raw.substr(at, n);
    if (raw.empty()) break;
  }
  z += be32(s << 16 | a);
  const std::string header = be32(static_cast<std::uint32_t>(b.GetWidth())) +
                             be32(static_cast<std::uint32_t>(b.GetHeight())) +
                             std::string("\x08\x02\x00\x00\x00", 5);
  std::ofstream(path, std::ios::binary)
      << "\x89PNG\r\n\x1a\n"
      << chunk("IHDR", header) << chunk("IDAT", z) << chunk("IEND", "");
}

}  // namespace Vcl::Testing
