// Windows BMP. The reader treats every file as hostile: each read is checked against the end of
// the stream, sizes are 64-bit and checked before anything is allocated, and a bad file raises
// EInvalidGraphic naming the field. Rows go straight between the stream and the bitmap's storage,
// which has the file's own layout (bottom-up, padded to 4 bytes), so no second copy is made.
//
// Decisions where files differ or the format is silent:
// - 2-bit pixels are widened to pf4bit; the colour table keeps the file's 4 entries, then black.
// - A colour table shorter than 2^bits is padded with black; a pixel whose index is past the
//   file's table is an error (such a file has no defined colour for it).
// - RLE pixels that the codes skip (delta, early end of line or bitmap) are index 0.
// - 16-bit 5-5-5 is pf15bit, 5-6-5 pf16bit, 32-bit 8-8-8 in the usual places pf32bit; any other
//   masks give pfCustom, which keeps them for conversion.
// - Uncompressed pixel data may lack the last row's padding, nothing more.
// - Also rejected as damage: bfSize or biSizeImage past the end of the file, and pixel densities
//   more than 1000 : 1 apart (no real device has them; readers that honour them would stretch the
//   picture absurdly).
// - Rejected: OS/2 Huffman and RLE24, embedded JPEG/PNG, 64-bit pixels, RLE top-down.

#include "internal/BmpCodec.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/ByteCursor.h"
#include "vcl/SysUtils.h"

namespace Vcl::Bmp {

namespace {

enum : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitFields = 6
};

constexpr std::int64_t kFileHeader = 14;

[[noreturn]] void Bad(const std::string& what) { throw EInvalidGraphic("BMP: " + what); }

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The fields of headers already read whole: a field past them is the file's end.
TByteCursor Fields(std::span<const std::uint8_t> bytes) {
  return TByteCursor(
      bytes, [](std::size_t offset, const char* field, std::size_t wanted, std::size_t left) {
        Bad(std::string(field) + " is truncated: " + std::to_string(left) + " of " +
            std::to_string(wanted) + " bytes at offset " + std::to_string(offset));
      });
}

// Pixel data from this size on is mapped from its file where it can be. Measured with tintsep on
// an 8192 x 8192 24-bit BMP into BMP plates made in their files, 15 cores (seconds, median of 5;
// cold after 6 s of rest; unsynced under eatmydata):
//   rows                      warm   cold   unsynced warm   unsynced cold   peak anon
//   read into fresh memory    1.40   1.59        0.34            0.51         192 MiB
//   mapped from the file      1.31   1.43        0.27            0.44           1 MiB
// NOTE: a file cut short by another program while it is mapped ends the process with SIGBUS
// when the lost rows are touched, where reading would have raised; files already written are
// not affected.
constexpr std::uint64_t kMapRowsFrom = std::uint64_t{1} << 20;

// Reads from the stream's position on, knowing where it ends; every read is checked first.
class TInput {
 public:
  explicit TInput(TStream& stream) : stream_(stream) {
    base_ = stream.GetPosition();
    size_ = std::max<std::int64_t>(0, stream.GetSize() - base_);
  }
  std::int64_t Size() const { return size_; }
  std::int64_t Base() const { return base_; }  // where in the stream the BMP starts
  std::intptr_t File() const { return stream_.GetFileHandle(); }
  std::int64_t Position() const { return pos_; }
  void Seek(std::int64_t at) {
    pos_ = at;
    buffer_start_ = buffer_end_ = 0;
  }
  // Reads n bytes or raises naming what was being read.
  void Read(void* to, std::int64_t n, const char* what) {
    if (n > size_ - pos_)
      Bad(std::string(what) +
          " is truncated: " + std::to_string(std::max<std::int64_t>(0, size_ - pos_)) + " of " +
          std::to_string(n) + " bytes at offset " + std::to_string(pos_));
    stream_.Seek(base_ + pos_, TSeekOrigin::soBeginning);
    try {
      stream_.ReadBuffer(to, n);
    } catch (const EReadError& e) {
      Bad(std::string(what) + " could not be read at offset " + std::to_string(pos_) + ": " +
          e.what());
    }
    pos_ += n;
    buffer_start_ = buffer_end_ = 0;
  }
  // Returns the next byte before limit, buffered; false at the limit.
  bool Byte(std::int64_t limit, std::uint8_t& b) {
    if (pos_ >= limit) return false;
    if (pos_ < buffer_start_ || pos_ >= buffer_end_) {
      const std::int64_t n = std::min<std::int64_t>(sizeof buffer_, limit - pos_);
      const std::int64_t at = pos_;
      Read(buffer_, n, "RLE data");
      buffer_start_ = at;
      buffer_end_ = at + n;
      pos_ = at;
    }
    b = buffer_[pos_ - buffer_start_];
    ++pos_;
    return true;
  }

 private:
  TStream& stream_;
  std::int64_t base_ = 0;
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
  std::uint8_t buffer_[16384];
  std::int64_t buffer_start_ = 0;
  std::int64_t buffer_end_ = 0;
};

bool Contiguous(std::uint32_t m) {
  const std::uint32_t shifted = m >> std::countr_zero(m);
  return (shifted & (shifted + 1)) == 0;
}

void CheckFields(const TBitFields& f, int bits) {
  const std::uint64_t range = bits == 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << bits) - 1;
  const std::pair<const char*, std::uint32_t> masks[] = {
      {"red", f.Red}, {"green", f.Green}, {"blue", f.Blue}, {"alpha", f.Alpha}};
  std::uint32_t seen = 0;
  for (const auto& [name, m] : masks) {
    if (m == 0) {
      if (std::string(name) == "alpha") continue;
      Bad(std::string(name) + " bit mask is 0: the channel has no bits");
    }
    if (m > range)
      Bad(std::string(name) + " bit mask " + Hex(m) + " does not fit in " + std::to_string(bits) +
          "-bit pixels");
    if (!Contiguous(m)) Bad(std::string(name) + " bit mask " + Hex(m) + " is not contiguous");
    if ((seen & m) != 0) Bad(std::string(name) + " bit mask " + Hex(m) + " overlaps another");
    seen |= m;
  }
}

// Checks every pixel's colour index against the file's table (pf1bit/pf4bit/pf8bit storage).
void CheckIndices(const TBitmapImage& im, std::size_t colours) {
  const std::size_t full = std::size_t{1} << im.Bits;
  if (colours >= full) return;
  for (std::int32_t y = 0; y < im.Height; ++y) {
    const std::uint8_t* row = im.Row(y);
    for (std::int32_t x = 0; x < im.Width; ++x) {
      unsigned index;
      if (im.Bits == 8) {
        index = row[x];
      } else if (im.Bits == 4) {
        index = (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15;
      } else {
        index = (row[x >> 3] >> (7 - (x & 7))) & 1;
      }
      if (index >= colours)
        Bad("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") uses colour " +
            std::to_string(index) + ", past the colour table of " + std::to_string(colours) +
            " entries");
    }
  }
}

void DecodeRle(TInput& in, std::int64_t end, TBitmapImage& im, bool four) {
  const char* name = four ? "RLE4" : "RLE8";
  const std::int64_t w = im.Width, h = im.Height;
  std::int64_t x = 0, y = 0;  // y counts from the bottom, as the codes do
  auto where = [&] {
    return " at pixel " + std::to_string(x) + " of row " + std::to_string(y) + " from the bottom";
  };
  auto put = [&](std::int64_t at, unsigned v) {
    std::uint8_t* row = im.Pixels.Data() + static_cast<std::size_t>(y) * im.Stride;
    if (four) {
      row[at >> 1] |= static_cast<std::uint8_t>((v & 15) << ((at & 1) != 0 ? 0 : 4));
    } else {
      row[at] = static_cast<std::uint8_t>(v);
    }
  };
  auto next = [&](std::uint8_t& b) {
    if (!in.Byte(end, b))
      Bad(std::string(name) + " data ends without an end-of-bitmap code" + where());
  };
  for (;;) {
    std::uint8_t count, code;
    if (!in.Byte(end, count)) {
      // Data that stops once every row is done lacks only the closing code.
      if (y >= h) return;
      Bad(std::string(name) + " data ends without an end-of-bitmap code" + where());
    }
    next(code);
    if (count > 0) {
      if (y >= h || x + count > w)
        Bad(std::string(name) + " run of " + std::to_string(count) + " pixels" + where() +
            " is past the bitmap (" + std::to_string(w) + " x " + std::to_string(h) + ")");
      for (unsigned i = 0; i < count; ++i)
        put(x + i, four ? ((i & 1) != 0 ? code & 15u : code >> 4u) : code);
      x += count;
    } else if (code == 0) {
      x = 0;
      ++y;
    } else if (code == 1) {
      return;
    } else if (code == 2) {
      std::uint8_t dx, dy;
      next(dx);
      next(dy);
      if (x + dx > w || y + dy > h)
        Bad(std::string(name) + " delta (" + std::to_string(dx) + ", " + std::to_string(dy) + ")" +
            where() + " moves past the bitmap (" + std::to_string(w) + " x " + std::to_string(h) +
            ")");
      x += dx;
      y += dy;
    } else {
      if (y >= h || x + code > w)
        Bad(std::string(name) + " literal run of " + std::to_string(code) + " pixels" + where() +
            " is past the bitmap (" + std::to_string(w) + " x " + std::to_string(h) + ")");
      const unsigned bytes = four ? (code + 1u) / 2u : code;
      std::uint8_t b = 0;
      for (unsigned i = 0; i < code; ++i) {
        if (!four || (i & 1) == 0) next(b);
        put(x + i, four ? ((i & 1) != 0 ? b & 15u : b >> 4u) : b);
      }
      if ((bytes & 1) != 0) next(b);  // literal runs end on a 16-bit boundary
      x += code;
    }
  }
}

// What a BMP's headers say, checked against each other and against the file's size.
struct THeader {
  std::int64_t size;  // bytes from the BMP's start to the stream's end
  std::uint32_t file_size, offset, header_size;
  bool core, top_down, rle;
  std::int64_t width, height;  // height made positive
  std::uint16_t bits;
  std::uint32_t compression, image_size, colours_used;
  TBitFields masks;
  std::int64_t tables;  // where the colour table starts
};

}  // namespace

bool Matches(std::span<const std::uint8_t> head) {
  return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

THeader ReadHeader(TInput& in) {
  const std::int64_t size = in.Size();
  std::uint8_t fh[kFileHeader + 4];
  if (size < kFileHeader + 4)
    Bad("file of " + std::to_string(size) + " bytes is too short for the headers");
  in.Read(fh, sizeof fh, "file header");
  if (fh[0] != 'B' || fh[1] != 'M') Bad("signature is not \"BM\"");
  TByteCursor file_header = Fields(fh);
  file_header.Skip(2, "bfType");
  const std::uint32_t file_size = file_header.U32("bfSize");
  file_header.Skip(4, "bfReserved");
  const std::uint32_t offset = file_header.U32("bfOffBits");
  const std::uint32_t header_size = file_header.U32("biSize");
  switch (header_size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      break;
    default:
      Bad("info header size " + std::to_string(header_size) + " is not supported");
  }
  std::uint8_t h[124] = {};
  in.Read(h + 4, header_size - 4, "info header");
  const bool core = header_size == 12;
  const bool os2v2 = header_size == 16 || header_size == 64;

  std::int64_t width, height;
  std::uint16_t planes, bits;
  std::uint32_t compression = kRgb, image_size = 0, colours_used = 0;
  std::int32_t xppm = 0, yppm = 0;
  TByteCursor info = Fields(h);
  info.Skip(4, "biSize");
  if (core) {
    width = info.U16("bcWidth");
    height = info.U16("bcHeight");
    planes = info.U16("bcPlanes");
    bits = info.U16("bcBitCount");
  } else {
    width = info.I32("biWidth");
    height = info.I32("biHeight");
    planes = info.U16("biPlanes");
    bits = info.U16("biBitCount");
    compression = info.U32("biCompression");
    image_size = info.U32("biSizeImage");
    xppm = info.I32("biXPelsPerMeter");
    yppm = info.I32("biYPelsPerMeter");
    colours_used = info.U32("biClrUsed");
  }

  if (planes != 1) Bad("biPlanes " + std::to_string(planes) + " is not 1");
  if (width <= 0) Bad("biWidth " + std::to_string(width) + " is not positive");
  if (height == 0 || height == INT32_MIN) Bad("biHeight " + std::to_string(height) + " is invalid");
  const bool top_down = height < 0;
  height = top_down ? -height : height;

  if (os2v2 && compression == 3)
    Bad("OS/2 Huffman 1D compression (biCompression 3) is not supported");
  if (os2v2 && compression == 4) Bad("OS/2 RLE24 compression (biCompression 4) is not supported");
  if (compression == kJpeg) Bad("embedded JPEG (biCompression 4) is not supported");
  if (compression == kPng) Bad("embedded PNG (biCompression 5) is not supported");
  if (compression > kAlphaBitFields)
    Bad("biCompression " + std::to_string(compression) + " is not supported");
  if (bits == 64) Bad("biBitCount 64 (high dynamic range) is not supported");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Bad("biBitCount " + std::to_string(bits) + " is not supported");
  const bool rle = compression == kRle8 || compression == kRle4;
  if (compression == kRle8 && bits != 8)
    Bad("biCompression 1 (RLE8) needs biBitCount 8, not " + std::to_string(bits));
  if (compression == kRle4 && bits != 4)
    Bad("biCompression 2 (RLE4) needs biBitCount 4, not " + std::to_string(bits));
  const bool fields = compression == kBitFields || compression == kAlphaBitFields;
  if (fields && bits != 16 && bits != 32)
    Bad("bit fields need biBitCount 16 or 32, not " + std::to_string(bits));
  if (rle && top_down) Bad("RLE-compressed pictures cannot be top-down (biHeight negative)");
  if (xppm > 0 && yppm > 0 && std::max(xppm, yppm) / 1000 > std::min(xppm, yppm))
    Bad("pixel density " + std::to_string(xppm) + " x " + std::to_string(yppm) +
        " pixels per metre is implausible: one is over 1000 times the other");

  // Bit fields: in the header from 52 bytes on, else just after a 40-byte one.
  TBitFields masks;
  std::int64_t tables = kFileHeader + header_size;
  if (fields) {
    std::uint8_t m[16] = {};
    if (header_size >= 52) {
      std::memcpy(m, h + 40, header_size >= 56 ? 16 : 12);
    } else {
      const int n = compression == kAlphaBitFields ? 16 : 12;
      in.Read(m, n, "bit fields");
      tables += n;
    }
    TByteCursor mask = Fields(m);
    masks.Red = mask.U32("red mask");
    masks.Green = mask.U32("green mask");
    masks.Blue = mask.U32("blue mask");
    masks.Alpha = mask.U32("alpha mask");
    CheckFields(masks, bits);
  } else if (bits == 16) {
    masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bits == 32) {
    masks = {0xFF0000, 0x00FF00, 0x0000FF, 0};
  }

  if (offset > size)
    Bad("pixel data offset " + std::to_string(offset) + " is past the end of the file (" +
        std::to_string(size) + " bytes)");
  if (offset < tables)
    Bad("pixel data offset " + std::to_string(offset) + " is inside the headers (they end at " +
        std::to_string(tables) + ")");

  return {size,   file_size, offset,      header_size, core,         top_down, rle,   width,
          height, bits,      compression, image_size,  colours_used, masks,    tables};
}

// Reads the colour table of a palette picture (empty for others).
std::vector<TRGBQuad> ReadColourTable(TInput& in, const THeader& hd) {
  std::vector<TRGBQuad> palette;
  if (hd.bits <= 8) {
    const std::int64_t entry = hd.core ? 3 : 4;
    const std::int64_t full = std::int64_t{1} << hd.bits;
    std::int64_t count = hd.colours_used != 0 ? hd.colours_used : full;
    if (hd.colours_used != 0 && hd.tables + count * entry > hd.offset)
      Bad("colour table of " + std::to_string(hd.colours_used) +
          " entries (biClrUsed) runs past the pixel data at offset " + std::to_string(hd.offset));
    // Without a count, the table is what fits before the pixels (short OS/2 tables exist).
    count = std::min<std::int64_t>({count, full, (hd.offset - hd.tables) / entry});
    if (count == 0) Bad("colour table is empty");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(count * entry));
    in.Read(raw.data(), count * entry, "colour table");
    palette.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint8_t* p = raw.data() + i * entry;
      palette[static_cast<std::size_t>(i)] = {.Blue = p[0], .Green = p[1], .Red = p[2]};
    }
  }

  return palette;
}

// Reads the pixels into image (replaced only on success).
void ReadPixels(TInput& in, const THeader& hd, const std::vector<TRGBQuad>& palette,
                TBitmapImage& image) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(hd.width) * static_cast<std::uint64_t>(hd.height);
  if (pixels > GetGraphicPixelLimit())
    throw EOutOfResources("picture of " + std::to_string(hd.width) + " x " +
                          std::to_string(hd.height) + " pixels (" + std::to_string(pixels) +
                          ") is over the limit of " + std::to_string(GetGraphicPixelLimit()) +
                          " pixels");
  const std::int64_t available = hd.size - hd.offset;
  const std::uint64_t file_stride = BmpRowBytes(static_cast<std::uint64_t>(hd.width), hd.bits);
  // The last row's padding may be missing.
  const std::uint64_t needed = file_stride * static_cast<std::uint64_t>(hd.height - 1) +
                               (static_cast<std::uint64_t>(hd.width) * hd.bits + 7) / 8;
  if (!hd.rle && needed > static_cast<std::uint64_t>(available))
    Bad("pixel data truncated: " + std::to_string(available) + " of " + std::to_string(needed) +
        " bytes");
  if (hd.image_size != 0 && hd.image_size > available)
    Bad("biSizeImage " + std::to_string(hd.image_size) + " is past the end of the file (" +
        std::to_string(available) + " bytes after the offset " + std::to_string(hd.offset) + ")");
  // A file shorter than it says it is was cut; a smaller bfSize (the headers' size, as some OS/2
  // writers put it) is harmless.
  if (hd.file_size > hd.size)
    Bad("bfSize " + std::to_string(hd.file_size) + " is past the end of the file (" +
        std::to_string(hd.size) + " bytes)");

  TPixelFormat format;
  switch (hd.bits) {
    case 1:
      format = pf1bit;
      break;
    case 2:
    case 4:
      format = pf4bit;
      break;
    case 8:
      format = pf8bit;
      break;
    case 16:
      format = hd.masks.Red == 0x7C00 && hd.masks.Green == 0x03E0 && hd.masks.Blue == 0x001F
                   ? pf15bit
               : hd.masks.Red == 0xF800 && hd.masks.Green == 0x07E0 && hd.masks.Blue == 0x001F
                   ? pf16bit
                   : pfCustom;
      break;
    case 24:
      format = pf24bit;
      break;
    default:
      format = hd.masks.Red == 0xFF0000 && hd.masks.Green == 0x00FF00 &&
                       hd.masks.Blue == 0x0000FF &&
                       (hd.masks.Alpha == 0 || hd.masks.Alpha == 0xFF000000u)
                   ? pf32bit
                   : pfCustom;
      break;
  }
  TBitmapImage loaded;
  // Rows stored as the bitmap stores them are mapped from their file rather than copied: a big
  // picture then needs no memory of its own, only what is changed in it.
  const std::uint64_t rows_bytes = file_stride * static_cast<std::uint64_t>(hd.height);
  const bool mapped =
      !hd.rle && hd.bits != 2 && !hd.top_down && rows_bytes >= kMapRowsFrom &&
      rows_bytes <= static_cast<std::uint64_t>(available) && in.File() >= 0 &&
      ShapeImageOnFile(loaded, format, static_cast<std::int32_t>(hd.width),
                       static_cast<std::int32_t>(hd.height), hd.bits, hd.masks, in.File(),
                       static_cast<std::uint64_t>(in.Base() + hd.offset));
  if (!mapped) {
    ShapeImage(loaded, format, static_cast<std::int32_t>(hd.width),
               static_cast<std::int32_t>(hd.height), hd.bits, hd.masks);
  }
  if (hd.bits <= 8) {
    std::fill(loaded.Palette.begin(), loaded.Palette.end(), TRGBQuad{});
    std::copy(palette.begin(), palette.end(), loaded.Palette.begin());
  }

  in.Seek(hd.offset);
  if (hd.rle) {
    const std::int64_t end = hd.image_size != 0 ? hd.offset + std::int64_t{hd.image_size} : hd.size;
    DecodeRle(in, end, loaded, hd.compression == kRle4);
  } else if (hd.bits == 2) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(file_stride));
    for (std::int64_t r = 0; r < hd.height; ++r) {
      const std::int64_t n = r + 1 < hd.height ? static_cast<std::int64_t>(file_stride)
                                               : static_cast<std::int64_t>((hd.width * 2 + 7) / 8);
      in.Read(row.data(), n, "pixel data");
      std::uint8_t* to = loaded.Row(static_cast<std::int32_t>(hd.top_down ? r : hd.height - 1 - r));
      for (std::int64_t x = 0; x < hd.width; ++x) {
        const unsigned v = (row[static_cast<std::size_t>(x >> 2)] >> (6 - 2 * (x & 3))) & 3u;
        to[x >> 1] |= static_cast<std::uint8_t>(v << ((x & 1) != 0 ? 0 : 4));
      }
    }
  } else if (mapped) {
    // The rows are the file's.
  } else if (!hd.top_down) {
    // Same layout as the storage: read it in place, in slices.
    constexpr std::int64_t kSlice = std::int64_t{16} << 20;
    std::int64_t done = 0;
    while (done < static_cast<std::int64_t>(needed)) {
      const std::int64_t n = std::min(kSlice, static_cast<std::int64_t>(needed) - done);
      in.Read(loaded.Pixels.Data() + done, n, "pixel data");
      done += n;
    }
  } else {
    for (std::int64_t r = 0; r < hd.height; ++r) {
      const std::int64_t n = r + 1 < hd.height
                                 ? static_cast<std::int64_t>(file_stride)
                                 : static_cast<std::int64_t>((hd.width * hd.bits + 7) / 8);
      in.Read(loaded.Row(static_cast<std::int32_t>(r)), n, "pixel data");
    }
  }
  if (hd.bits <= 8) CheckIndices(loaded, palette.size());
  image = std::move(loaded);
}

void Read(TStream& stream, TBitmapImage& image) {
  TInput in(stream);
  const THeader header = ReadHeader(in);
  const std::vector<TRGBQuad> palette = ReadColourTable(in, header);
  ReadPixels(in, header, palette, image);
}

void ReadDib(std::span<const std::uint8_t> dib, TBitmapImage& image) {
  const std::size_t size = dib.size();
  if (size < 16) Bad("the bitmap header does not fit in " + std::to_string(size) + " bytes");
  // The file header a BMP file would start with gives the offset of the pixels: past the info
  // header, the bit-field masks and the colour table.
  const TByteCursor in = Fields(dib);
  const std::uint32_t header_size = in.U32At(0, "biSize");
  if (header_size < 12 || header_size > size)
    Bad("header size " + std::to_string(header_size) + " does not fit in " + std::to_string(size) +
        " bytes");
  std::uint64_t table_bytes = 0;
  if (header_size == 12) {
    const unsigned bits = in.U16At(10, "bcBitCount");
    if (bits <= 8) table_bytes = 3ull << bits;
  } else {
    if (header_size < 20) Bad("header size " + std::to_string(header_size) + " is too small");
    const unsigned bits = in.U16At(14, "biBitCount");
    const std::uint32_t compression = in.U32At(16, "biCompression");
    const std::uint32_t used = header_size >= 36 ? in.U32At(32, "biClrUsed") : 0;
    if (used != 0)
      table_bytes = std::uint64_t{used} * 4;
    else if (bits <= 8)
      table_bytes = 4ull << bits;
    if (header_size == 40 && compression == kBitFields) table_bytes += 12;
    if (header_size == 40 && compression == kAlphaBitFields) table_bytes += 16;
  }
  const std::uint64_t offset = kFileHeader + std::uint64_t{header_size} + table_bytes;
  if (offset > kFileHeader + std::uint64_t{size})
    Bad("colour table of " + std::to_string(table_bytes) + " bytes does not fit in " +
        std::to_string(size) + " bytes");
  std::vector<std::uint8_t> file(kFileHeader + size);
  const std::uint64_t file_size = file.size();
  file[0] = 'B';
  file[1] = 'M';
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = static_cast<std::uint8_t>(file_size >> 8 * i);
    file[10 + i] = static_cast<std::uint8_t>(offset >> 8 * i);
  }
  std::memcpy(file.data() + kFileHeader, dib.data(), size);
  TMemoryStream stream(std::move(file));
  Read(stream, image);
}

std::vector<std::uint8_t> Header(const TBitmapImage& im) {
  if (im.Width == 0 || im.Height == 0)
    throw EInvalidGraphicOperation("Cannot save an empty bitmap (" + std::to_string(im.Width) +
                                   " x " + std::to_string(im.Height) + ") as BMP");
  const bool fields = im.Format == pf16bit || im.Format == pfCustom;
  const std::uint64_t table = im.Palette.size() * 4 + (fields ? 12 : 0);
  const std::uint64_t offset = kFileHeader + 40 + table;
  const std::uint64_t data = std::uint64_t{im.Stride} * static_cast<std::uint64_t>(im.Height);
  if (offset + data > 0xFFFFFFFFu)
    throw EInvalidGraphicOperation("Bitmap of " + std::to_string(im.Width) + " x " +
                                   std::to_string(im.Height) + " pixels (" + std::to_string(data) +
                                   " bytes) is too large for a BMP file (4 GiB)");
  std::vector<std::uint8_t> head(static_cast<std::size_t>(offset));
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    head[at] = static_cast<std::uint8_t>(v);
    head[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  head[0] = 'B';
  head[1] = 'M';
  put32(2, static_cast<std::uint32_t>(offset + data));
  put32(10, static_cast<std::uint32_t>(offset));
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(im.Width));
  put32(22, static_cast<std::uint32_t>(im.Height));
  put16(26, 1);
  put16(28, static_cast<std::uint32_t>(im.Bits));
  put32(30, fields ? kBitFields : kRgb);
  put32(34, static_cast<std::uint32_t>(data));
  put32(38, 2835);  // 72 dpi
  put32(42, 2835);
  put32(46, static_cast<std::uint32_t>(im.Palette.size()));
  std::size_t at = 54;
  if (fields) {
    put32(at, im.Fields.Red);
    put32(at + 4, im.Fields.Green);
    put32(at + 8, im.Fields.Blue);
    at += 12;
  }
  for (const TRGBQuad& q : im.Palette) {
    head[at++] = q.Blue;
    head[at++] = q.Green;
    head[at++] = q.Red;
    head[at++] = 0;
  }
  return head;
}

void Write(const TBitmapImage& im, TStream& stream) {
  const std::vector<std::uint8_t> head = Header(im);
  const std::uint64_t data = std::uint64_t{im.Stride} * static_cast<std::uint64_t>(im.Height);
  stream.WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));
  // The storage is the file's own layout; write it in slices, never as a second copy.
  constexpr std::uint64_t kSlice = std::uint64_t{16} << 20;
  for (std::uint64_t done = 0; done < data;) {
    const std::uint64_t n = std::min(kSlice, data - done);
    stream.WriteBuffer(im.Pixels.Data() + done, static_cast<std::int64_t>(n));
    done += n;
  }
}

}  // namespace Vcl::Bmp

namespace Vcl {

bool ReadBmpSize(std::span<const std::uint8_t> head, std::uint32_t& width, std::uint32_t& height) {
  // Every header's sides end within the first 26 bytes: the core header's two 16-bit ones too.
  if (head.size() < Bmp::kFileHeader + 12 || !Bmp::Matches(head)) return false;
  TByteCursor info = Bmp::Fields(head);
  info.Seek(Bmp::kFileHeader, "biSize");
  if (info.U32("biSize") == 12) {
    width = info.U16("bcWidth");
    height = info.U16("bcHeight");
  } else {
    width = info.U32("biWidth");
    const std::int32_t signed_height = info.I32("biHeight");
    height = signed_height < 0 ? 0u - static_cast<std::uint32_t>(signed_height)
                               : static_cast<std::uint32_t>(signed_height);
  }
  return width <= (1u << 31) && height <= (1u << 31);
}

}  // namespace Vcl
