// TIFF: reading through libtiff, straight into the bitmap's rows; and the metadata and the pages,
// from the file's IFDs read by hand.

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "Formats.h"
#include "internal/ChannelReaders.h"
#include "internal/Codec.h"
#include "internal/Exif.h"
#include "internal/Support.h"
#include "internal/Tiff.h"
#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

namespace {

enum class TKind { Grey, Palette, Rgb, Cmyk };

struct TLayout {
  TKind Kind = TKind::Grey;
  std::uint32_t Width = 0, Height = 0;
  unsigned Bits = 8;     // per sample
  unsigned Samples = 1;  // per pixel, with extra samples
  bool Planar = false;
  bool MinIsWhite = false;
  int Alpha = 0;  // 0 none, EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
  unsigned AlphaIndex = 0;
};

// Returns sample x (of width bits) of a row.
inline unsigned Sample(const std::uint8_t* row, std::size_t x, unsigned bits) {
  switch (bits) {
    case 8:
      return row[x];
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      return v;
    }
    default: {
      const std::size_t bit = x * bits;
      return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
    }
  }
}

// Sets index x of a row of indices of bits bits (1, 4 or 8), keeping its neighbours.
inline void PutIndex(std::uint8_t* row, std::size_t x, unsigned bits, unsigned v) {
  switch (bits) {
    case 8:
      row[x] = static_cast<std::uint8_t>(v);
      return;
    case 4: {
      const unsigned shift = (x & 1) != 0 ? 0 : 4;
      row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(0xFu << shift)) | v << shift);
      return;
    }
    default: {
      const unsigned shift = 7 - (x & 7);
      row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1u << shift)) | (v & 1u) << shift);
      return;
    }
  }
}

// Turns count pixels of one row (planes[c] holds channel c when planar, planes[0] all channels
// otherwise, each starting at its first byte) into pixels x0 .. x0 + count of bitmap row dst;
// returns whether any pixel was not fully opaque. NOTE: a tile of sub-byte pixels may start
// inside a byte of the bitmap's row; pixels are placed by bits, never by whole bytes.
bool ConvertTiffRow(const TLayout& l, const std::uint8_t* const* planes, std::uint8_t* dst,
                    std::uint32_t x0, std::uint32_t count) {
  const auto at = [&](std::uint32_t x, unsigned c) {
    return l.Planar ? Sample(planes[c], x, l.Bits)
                    : Sample(planes[0], std::size_t{x} * l.Samples + c, l.Bits);
  };
  const unsigned max = (1u << l.Bits) - 1;
  bool transparent = false;
  // Lays a value of Bits bits on white and returns 8 bits.
  const auto finish = [&](unsigned v, unsigned a) -> std::uint8_t {
    if (l.Alpha == EXTRASAMPLE_ASSOCALPHA)
      v = std::min(max, v + (max - a));
    else if (l.Alpha)
      v = l.Bits == 16 ? OnWhite16(v, a) : (v * a + max * (max - a) + max / 2) / max;
    if (l.Bits == 16) return To8(v);
    if (l.Bits == 8) return static_cast<std::uint8_t>(v);
    return static_cast<std::uint8_t>(v * 255 / max);
  };
  switch (l.Kind) {
    case TKind::Palette: {
      const unsigned out_bits = l.Bits == 2 ? 4 : l.Bits;
      std::uint32_t x = 0;
      if (out_bits == l.Bits && std::size_t{x0} * l.Bits % 8 == 0) {
        // Whole bytes straight across; the rest, if any, pixel by pixel.
        const std::size_t bytes = std::size_t{count} * l.Bits / 8;
        std::memcpy(dst + std::size_t{x0} * l.Bits / 8, planes[0], bytes);
        x = static_cast<std::uint32_t>(bytes * 8 / l.Bits);
      }
      for (; x < count; ++x) PutIndex(dst, std::size_t{x0} + x, out_bits, at(x, 0));
      break;
    }
    case TKind::Grey:
      dst += x0;
      for (std::uint32_t x = 0; x < count; ++x) {
        unsigned v = at(x, 0);
        if (l.MinIsWhite) v = max - v;
        const unsigned a = l.Alpha ? at(x, l.AlphaIndex) : max;
        transparent |= a != max;
        dst[x] = finish(v, a);
      }
      break;
    case TKind::Rgb:
      dst += 3 * std::size_t{x0};
      if (l.Bits == 8 && !l.Alpha && !l.Planar) {
        const std::uint8_t* src = planes[0];
        for (std::uint32_t x = 0; x < count; ++x) {
          const std::uint8_t* p = src + std::size_t{x} * l.Samples;
          dst[3 * x] = p[2];
          dst[3 * x + 1] = p[1];
          dst[3 * x + 2] = p[0];
        }
        break;
      }
      for (std::uint32_t x = 0; x < count; ++x) {
        const unsigned a = l.Alpha ? at(x, l.AlphaIndex) : max;
        transparent |= a != max;
        dst[3 * x] = finish(at(x, 2), a);
        dst[3 * x + 1] = finish(at(x, 1), a);
        dst[3 * x + 2] = finish(at(x, 0), a);
      }
      break;
    case TKind::Cmyk:
      break;  // never loaded into a bitmap: ReadLayout refuses it there
  }
  return transparent;
}

std::string PhotometricName(unsigned photometric) {
  switch (photometric) {
    case PHOTOMETRIC_SEPARATED:
      return "CMYK";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "CIE L*a*b*";
    case PHOTOMETRIC_MASK:
      return "transparency mask";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return "LogLuv";
    default:
      return "photometric interpretation " + std::to_string(photometric);
  }
}

// Reads the layout of the current page; a separated one is refused unless cmyk.
TLayout ReadLayout(TIFF* tif, const TTiffIo& io, bool cmyk = false) {
  TLayout l;
  std::uint16_t photometric = 0, bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG,
                format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.Width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.Height)) {
    FailRead(io, "the picture's size is missing");
  }
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    FailRead(io, "the photometric interpretation is missing");
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (photometric == PHOTOMETRIC_SEPARATED && !cmyk) {
    throw Vcl::EInvalidGraphic("TIFF: CMYK TIFF is not supported (already separated?)");
  }
  if (compression == COMPRESSION_OJPEG) {
    throw Vcl::EInvalidGraphic("TIFF: old-style JPEG compression is not supported");
  }
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    // libjpeg turns the YCbCr into RGB for us.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  if (format != SAMPLEFORMAT_UINT) {
    throw Vcl::EInvalidGraphic("TIFF: only unsigned integer samples are supported");
  }
  l.Bits = bits;
  l.Samples = samples;
  l.Planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
  unsigned colours = 1;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      l.Kind = TKind::Grey;
      l.MinIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) break;
      break;
    case PHOTOMETRIC_PALETTE:
      l.Kind = TKind::Palette;
      if (bits > 8 || samples != 1) {
        throw Vcl::EInvalidGraphic("TIFF: palette of " + std::to_string(bits) +
                                   " bits is not supported");
      }
      break;
    case PHOTOMETRIC_RGB:
      l.Kind = TKind::Rgb;
      colours = 3;
      if (bits != 8 && bits != 16) {
        throw Vcl::EInvalidGraphic("TIFF: RGB of " + std::to_string(bits) +
                                   " bits per sample is not supported");
      }
      break;
    case PHOTOMETRIC_SEPARATED: {
      l.Kind = TKind::Cmyk;
      colours = 4;
      std::uint16_t inks = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
      if (inks != INKSET_CMYK) {
        throw Vcl::EInvalidGraphic("TIFF: separated into inks other than CMYK is not supported");
      }
      if (bits != 8 && bits != 16) {
        throw Vcl::EInvalidGraphic("TIFF: CMYK of " + std::to_string(bits) +
                                   " bits per sample is not supported");
      }
      break;
    }
    default:
      throw Vcl::EInvalidGraphic("TIFF: " + PhotometricName(photometric) + " is not supported");
  }
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    throw Vcl::EInvalidGraphic("TIFF: " + std::to_string(bits) +
                               " bits per sample is not supported");
  }
  if (samples < colours) {
    throw Vcl::EInvalidGraphic("TIFF: " + std::to_string(samples) +
                               " samples per pixel are too few");
  }
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (samples > colours && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) &&
      extra_count > 0 &&
      (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
    l.Alpha = extra[0];
    l.AlphaIndex = colours;
  }
  return l;
}

// A multi-page TIFF read page by page on this thread, kept open from one read to the next while
// pages follow, by the bitmap's loader and the channels' reader alike (which is tried first on
// every page): page N + 1 is then one step on from page N, where opening the file again and
// going to the page walks libtiff's chain of directories from the first page, a walk that grows
// with N. The file is known again by its size and a checksum of its first and last bytes.
struct TOpenPages {
  TTiffIo Io;  // at a fixed place: the handle refers to it
  TTiffPtr Tiff;
  std::int64_t Size = -1;
  std::uint32_t Mark = 0;
  unsigned Page = 0;  // where the handle is
  bool Read = false;  // the pixels of Page have been read: the page is not read again from here
};
thread_local std::unique_ptr<TOpenPages> open_pages;

// Returns a checksum of the first and last 4 KiB of the stream; the position is kept.
std::uint32_t StreamMark(Vcl::TStream& stream, std::int64_t size) {
  constexpr std::int64_t kEnd = 4096;
  const std::int64_t position = stream.GetPosition();
  std::uint8_t bytes[2 * kEnd];
  stream.SetPosition(0);
  std::int64_t got = std::max<std::int64_t>(stream.Read(bytes, std::min(size, kEnd)), 0);
  if (size > kEnd) {
    stream.SetPosition(std::max(kEnd, size - kEnd));
    got += std::max<std::int64_t>(stream.Read(bytes + got, std::min(size - kEnd, kEnd)), 0);
  }
  stream.SetPosition(position);
  return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(got)));
}

// Takes this thread's TIFF for a read of page of stream, into pages: the one kept open when it is
// of this file and not past the page, else the file opened anew. Returns what is missing, "" when
// nothing: "not a readable TIFF file" or "there is no page N", pages->Io saying why.
std::string TakePages(Vcl::TStream& stream, unsigned page, std::unique_ptr<TOpenPages>& pages) {
  pages = std::move(open_pages);
  const std::int64_t size = pages || page > 0 ? stream.GetSize() : -1;
  const std::uint32_t mark = pages || page > 0 ? StreamMark(stream, size) : 0;
  if (pages && (page < pages->Page || (page == pages->Page && pages->Read) || pages->Size != size ||
                pages->Mark != mark)) {
    pages.reset();
  }
  if (!pages) {
    pages = std::make_unique<TOpenPages>();
    pages->Io.Stream = &stream;
    pages->Size = size;
    pages->Mark = mark;
    pages->Tiff = Open(pages->Io, "rm");
    if (!pages->Tiff) return "not a readable TIFF file";
  } else {
    pages->Io = {&stream, nullptr, {}, false};
  }
  TIFF* tif = pages->Tiff.get();
  std::string no_page = "there is no page " + std::to_string(page + 1);
  if (pages->Page == 0 && page > 1) {
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(page))) return no_page;
    pages->Page = page;
    pages->Read = false;
  }
  for (; pages->Page < page; ++pages->Page) {
    pages->Read = false;
    if (!TIFFReadDirectory(tif)) return no_page;
  }
  // A tag libtiff could not read and ignored is noted by the reader, not taken as a cut file:
  // from here a short read is one of the pixels.
  pages->Io.ShortRead = false;
  pages->Io.Message.clear();
  return "";
}

// Returns the name of a tag that may lie past the end of a file, else "tag" and its number.
std::string TagName(unsigned tag) {
  static constexpr std::pair<unsigned, const char*> kNames[] = {{269, "DocumentName"},
                                                                {270, "ImageDescription"},
                                                                {271, "Make"},
                                                                {272, "Model"},
                                                                {282, "XResolution"},
                                                                {283, "YResolution"},
                                                                {285, "PageName"},
                                                                {305, "Software"},
                                                                {306, "DateTime"},
                                                                {315, "Artist"},
                                                                {316, "HostComputer"},
                                                                {318, "WhitePoint"},
                                                                {319, "PrimaryChromaticities"},
                                                                {529, "YCbCrCoefficients"},
                                                                {532, "ReferenceBlackWhite"},
                                                                {700, "XMP"},
                                                                {33432, "Copyright"},
                                                                {33723, "IPTC"},
                                                                {34377, "Photoshop"}};
  for (const auto& [number, name] : kNames) {
    if (number == tag) return name;
  }
  return "tag " + std::to_string(tag);
}

// Notes each tag of the page libtiff is at whose values lie past the end of the file, which
// libtiff ignores: all but those of the pixels, whose damage fails the page, and the colour
// profile, which fails the picture where it is used.
void NoteTagsPastEnd(Vcl::TStream& stream, TIFF* tif) {
  const std::int64_t position = stream.GetPosition();
  const std::int64_t size = stream.GetSize();
  const TIfdReader reader([&stream, size](std::uint64_t at, std::size_t count) {
    if (size <= 0 || at >= static_cast<std::uint64_t>(size)) return std::vector<std::uint8_t>{};
    stream.SetPosition(static_cast<std::int64_t>(at));
    return ReadUpTo(stream, static_cast<std::size_t>(std::min<std::uint64_t>(
                                count, static_cast<std::uint64_t>(size) - at)));
  });
  std::vector<std::string> notes;
  reader.Walk(TIFFCurrentDirOffset(tif), [&](const TIfdReader::TEntry& e) {
    switch (e.Tag) {
      case TIFFTAG_BITSPERSAMPLE:
      case TIFFTAG_STRIPOFFSETS:
      case TIFFTAG_STRIPBYTECOUNTS:
      case TIFFTAG_COLORMAP:
      case TIFFTAG_TILEOFFSETS:
      case TIFFTAG_TILEBYTECOUNTS:
      case TIFFTAG_EXTRASAMPLES:
      case TIFFTAG_SAMPLEFORMAT:
      case TIFFTAG_JPEGTABLES:
      case TIFFTAG_ICCPROFILE:
        return;
      default:
        if (reader.PastEnd(e)) {
          const std::string name = TagName(e.Tag);
          notes.push_back("its " + name +
                          (name.starts_with("tag ") ? "" : " tag (" + std::to_string(e.Tag) + ")") +
                          " lies past the end of the file: ignored");
        }
    }
  });
  stream.SetPosition(position);
  for (const std::string& note : notes) Note(note);
}

// Keeps pages open for the next read on this thread.
void KeepPages(Vcl::TStream& stream, std::unique_ptr<TOpenPages> pages) {
  if (pages->Size < 0) {
    pages->Size = stream.GetSize();
    pages->Mark = StreamMark(stream, pages->Size);
  }
  open_pages = std::move(pages);
}

void LoadTiffInto(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  const unsigned page = RequestedPage();
  // Taken for this load; given back at its end only when it succeeds and pages follow.
  std::unique_ptr<TOpenPages> pages;
  if (const std::string missing = TakePages(stream, page, pages); !missing.empty()) {
    FailRead(pages->Io, missing);
  }
  TTiffIo& io = pages->Io;
  TIFF* tif = pages->Tiff.get();
  pages->Read = true;
  NoteTagsPastEnd(stream, tif);
  const TLayout l = ReadLayout(tif, io);
  CheckPictureSize("TIFF", l.Width, l.Height);

  TLoadNotes notes;
  notes.Reduced16 = l.Bits == 16;
  std::vector<Vcl::TRGBQuad> table;
  Vcl::TPixelFormat pixel_format = Vcl::pf8bit;
  if (l.Kind == TKind::Rgb) pixel_format = Vcl::pf24bit;
  if (l.Kind == TKind::Grey) table = GreyTable();
  if (l.Kind == TKind::Palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
      FailRead(io, "the colour map is missing");
    }
    const std::size_t n = std::size_t{1} << l.Bits;
    // Some writers store 8-bit colour maps; a map with no value above 255 is taken as one.
    bool eight = true;
    for (std::size_t i = 0; i < n; ++i) eight &= red[i] < 256 && green[i] < 256 && blue[i] < 256;
    const auto to8 = [&](std::uint16_t v) { return eight ? static_cast<std::uint8_t>(v) : To8(v); };
    table.resize(l.Bits == 2 ? 16 : n);
    for (std::size_t i = 0; i < n; ++i) table[i] = {to8(blue[i]), to8(green[i]), to8(red[i]), 0};
    pixel_format = l.Bits == 1 ? Vcl::pf1bit : l.Bits <= 4 ? Vcl::pf4bit : Vcl::pf8bit;
  }
  bitmap.SetPixelFormat(pixel_format);
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const std::int64_t file_bytes = stream.GetSize();
  if (compression == COMPRESSION_NONE && file_bytes > 0 &&
      std::uint64_t{l.Width} * l.Height * l.Samples * l.Bits / 8 <=
          static_cast<std::uint64_t>(file_bytes)) {
    // Stored as it is and held whole by the file: faulted in at once on several threads, rather
    // than page by page as the rows are read.
    bitmap.SetSize(static_cast<std::int32_t>(l.Width), static_cast<std::int32_t>(l.Height));
  } else {
    bitmap.SetSizeForReader(static_cast<std::int32_t>(l.Width),
                            static_cast<std::int32_t>(l.Height));
  }
  if (!table.empty()) bitmap.SetPalette(table);

  const unsigned planes = l.Planar ? l.Samples : 1;
  const std::size_t plane_row = l.Planar ? (std::size_t{l.Width} * l.Bits + 7) / 8
                                         : static_cast<std::size_t>(TIFFScanlineSize64(tif));
  std::vector<const std::uint8_t*> rows(planes);
  // Buffers the decoder fills are not cleared first: a file that claims a big tile or strip and
  // holds little costs only what it holds.
  // A buffer is held to 8 bytes a pixel at the pixel limit (16-bit RGBA), so that a header that
  // claims huge tiles or many samples is refused rather than given what it asks for.
  const std::uint64_t most = 8 * Vcl::GetGraphicPixelLimit();
  // Returns a buffer of bytes, one of planes alike.
  const auto buffer = [&](std::uint64_t bytes, const char* what) {
    if (bytes > most / planes) {
      throw Vcl::EOutOfResources("TIFF: " + std::string(what) + " of " +
                                 std::to_string(bytes * planes) + " bytes is over the limit of " +
                                 std::to_string(most) +
                                 " bytes (8 bytes a pixel at the pixel limit)");
    }
    return std::unique_ptr<std::uint8_t[]>(
        new std::uint8_t[std::max<std::size_t>(static_cast<std::size_t>(bytes), 1)]);
  };
  if (TIFFIsTiled(tif)) {
    // Tile by tile, straight into the bitmap: no buffer beyond one tile of each plane.
    std::uint32_t tile_width = 0, tile_length = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_length);
    if (tile_width == 0 || tile_length == 0) FailRead(io, "the tile size is 0");
    const std::size_t tile_bytes = static_cast<std::size_t>(TIFFTileSize64(tif));
    const std::size_t tile_row = static_cast<std::size_t>(TIFFTileRowSize64(tif));
    if (tile_bytes == 0 || tile_row == 0) FailRead(io, "the tile size is not valid");
    std::vector<std::unique_ptr<std::uint8_t[]>> tiles;
    for (unsigned p = 0; p < planes; ++p) tiles.push_back(buffer(tile_bytes, "a tile"));
    for (std::uint32_t y0 = 0; y0 < l.Height; y0 += tile_length) {
      const std::uint32_t n = std::min(tile_length, l.Height - y0);
      for (std::uint32_t x0 = 0; x0 < l.Width; x0 += tile_width) {
        for (unsigned p = 0; p < planes; ++p) {
          if (TIFFReadTile(tif, tiles[p].get(), x0, y0, 0, static_cast<std::uint16_t>(p)) < 0) {
            FailRead(io, "the tile at " + std::to_string(x0) + ", " + std::to_string(y0) +
                             " is damaged or cut short");
          }
        }
        const std::uint32_t count = std::min(tile_width, l.Width - x0);
        for (std::uint32_t r = 0; r < n; ++r) {
          for (unsigned p = 0; p < planes; ++p) rows[p] = tiles[p].get() + r * tile_row;
          notes.Transparency |= ConvertTiffRow(
              l, rows.data(), bitmap.GetScanline(static_cast<std::int32_t>(y0 + r)), x0, count);
        }
      }
    }
  } else if (!l.Planar) {
    // Scanline by scanline: no buffer beyond one row, whatever the strips hold.
    const std::unique_ptr<std::uint8_t[]> row = buffer(plane_row, "a row");
    rows[0] = row.get();
    for (std::uint32_t y = 0; y < l.Height; ++y) {
      if (TIFFReadScanline(tif, row.get(), y, 0) < 0) {
        FailRead(io, "row " + std::to_string(y) + " is damaged or cut short");
      }
      notes.Transparency |= ConvertTiffRow(
          l, rows.data(), bitmap.GetScanline(static_cast<std::int32_t>(y)), 0, l.Width);
    }
  } else {
    // Planar strips: one strip of each plane at a time.
    std::uint32_t band = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, l.Height);
    std::vector<std::unique_ptr<std::uint8_t[]>> strips;
    for (unsigned p = 0; p < planes; ++p) strips.push_back(buffer(plane_row * band, "a strip"));
    for (std::uint32_t y0 = 0; y0 < l.Height; y0 += band) {
      const std::uint32_t n = std::min(band, l.Height - y0);
      for (unsigned p = 0; p < planes; ++p) {
        const std::uint32_t strip = TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(p));
        if (TIFFReadEncodedStrip(tif, strip, strips[p].get(),
                                 static_cast<tmsize_t>(plane_row * n)) < 0) {
          FailRead(io, "strip " + std::to_string(strip) + " is damaged or cut short");
        }
      }
      for (std::uint32_t r = 0; r < n; ++r) {
        for (unsigned p = 0; p < planes; ++p) rows[p] = strips[p].get() + r * plane_row;
        notes.Transparency |= ConvertTiffRow(
            l, rows.data(), bitmap.GetScanline(static_cast<std::int32_t>(y0 + r)), 0, l.Width);
      }
    }
  }
  if (io.StreamError || io.ShortRead) FailRead(io, "");
  notes.Report();
  if (!TIFFLastDirectory(tif)) KeepPages(stream, std::move(pages));
}

void LoadTiff(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  try {
    LoadTiffInto(stream, bitmap);
  } catch (...) {
    bitmap.SetSize(0, 0);
    throw;
  }
}

}  // namespace

bool ReadTiffHeader(Vcl::TStream& stream, TPictureHeader& header) {
  TTiffIo io;
  io.Stream = &stream;
  TTiffPtr tiff = Open(io, "rm");
  if (!tiff) return false;
  TIFF* tif = tiff.get();
  const TLayout l = ReadLayout(tif, io, /*cmyk=*/true);
  header.Width = l.Width;
  header.Height = l.Height;
  const std::uint64_t planes = l.Planar ? l.Samples : 1;
  // One tile, or one strip, of each plane, and libtiff's copy of its compressed bytes.
  std::uint64_t piece = 0;
  if (TIFFIsTiled(tif)) {
    piece = TIFFTileSize64(tif);
  } else {
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    rows = std::clamp<std::uint32_t>(rows, 1, std::max<std::uint32_t>(l.Height, 1));
    piece = static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) * rows;
  }
  header.ReaderBytes = 2 * planes * piece;
  return true;
}

bool ReadTiffChannels(Vcl::TStream& stream, TChannelImage& image, unsigned depth) {
  std::unique_ptr<TOpenPages> pages;
  // Whatever stops it here, TPicture's reader says.
  if (!TakePages(stream, RequestedPage(), pages).empty()) return false;
  TTiffIo& io = pages->Io;
  TIFF* tif = pages->Tiff.get();
  std::uint16_t photometric = 0, bits = 1;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  const bool wide = depth == 16 && bits == 16 &&
                    (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK ||
                     photometric == PHOTOMETRIC_MINISWHITE);
  if (photometric != PHOTOMETRIC_SEPARATED && !wide) {
    // The bitmap's loader reads this page next, from where the handle is.
    KeepPages(stream, std::move(pages));
    return false;
  }
  pages->Read = true;
  NoteTagsPastEnd(stream, tif);
  const TLayout l = ReadLayout(tif, io, /*cmyk=*/true);
  CheckPictureSize("TIFF", l.Width, l.Height);
  // The channels kept: the inks, or the colours.
  const unsigned colours = l.Kind == TKind::Cmyk ? 4 : l.Kind == TKind::Rgb ? 3 : 1;
  if (l.Kind == TKind::Cmyk && l.Samples > 4) {
    Note("its " + std::to_string(l.Samples - 4) + " channel" + (l.Samples > 5 ? "s" : "") +
         " beyond CMYK ignored");
  }
  const unsigned bytes = l.Bits / 8;
  const unsigned planes = l.Planar ? l.Samples : 1;
  // Only the planes of the channels kept, and of the alpha, are read.
  const unsigned read_planes = l.Planar ? (l.Alpha ? l.AlphaIndex + 1 : colours) : 1;
  const std::size_t step = l.Planar ? bytes : std::size_t{bytes} * l.Samples;  // between pixels
  const std::uint64_t most = 8 * Vcl::GetGraphicPixelLimit();
  const auto buffer = [&](std::uint64_t n, const char* what) {
    if (n > most / planes) {
      throw Vcl::EOutOfResources("TIFF: " + std::string(what) + " of " +
                                 std::to_string(n * planes) + " bytes is over the limit of " +
                                 std::to_string(most) +
                                 " bytes (8 bytes a pixel at the pixel limit)");
    }
    return std::vector<std::uint8_t>(std::max<std::size_t>(static_cast<std::size_t>(n), 1));
  };
  image.SetSize(l.Width, l.Height, colours, l.Bits);
  bool transparent = false;
  // Copies count pixels of one row of each piece (rows[p]: plane p's, or all of them) to x0 of
  // row y; 16-bit colours with alpha are laid on white.
  const auto put = [&](const std::uint8_t* const* rows, std::uint32_t y, std::uint32_t x0,
                       std::uint32_t count) {
    std::uint8_t* out = image.Row(y) + std::size_t{x0} * colours * bytes;
    const auto sample = [&](std::uint32_t x, unsigned c) {
      return l.Planar ? rows[c] + x * step : rows[0] + x * step + c * bytes;
    };
    for (std::uint32_t x = 0; x < count; ++x) {
      std::uint8_t* pixel = out + std::size_t{x} * colours * bytes;
      for (unsigned c = 0; c < colours; ++c) std::memcpy(pixel + c * bytes, sample(x, c), bytes);
      if (l.Kind == TKind::Cmyk) continue;
      std::uint16_t a = 65535;
      if (l.Alpha) std::memcpy(&a, sample(x, l.AlphaIndex), 2);
      transparent |= a != 65535;
      for (unsigned c = 0; c < colours; ++c) {
        std::uint16_t v;
        std::memcpy(&v, pixel + 2 * c, 2);
        if (l.MinIsWhite) v = static_cast<std::uint16_t>(65535 - v);
        if (l.Alpha == EXTRASAMPLE_ASSOCALPHA) {
          v = static_cast<std::uint16_t>(std::min(65535u, v + (65535u - a)));
        } else if (l.Alpha) {
          v = static_cast<std::uint16_t>(OnWhite16(v, a));
        }
        std::memcpy(pixel + 2 * c, &v, 2);
      }
    }
  };
  std::vector<std::vector<std::uint8_t>> pieces;
  std::vector<const std::uint8_t*> rows(read_planes);
  try {
    if (TIFFIsTiled(tif)) {
      std::uint32_t tile_width = 0, tile_length = 0;
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_length);
      if (tile_width == 0 || tile_length == 0) FailRead(io, "the tile size is 0");
      const std::size_t tile_bytes = static_cast<std::size_t>(TIFFTileSize64(tif));
      const std::size_t tile_row = static_cast<std::size_t>(TIFFTileRowSize64(tif));
      if (tile_bytes == 0 || tile_row == 0) FailRead(io, "the tile size is not valid");
      for (unsigned p = 0; p < read_planes; ++p) pieces.push_back(buffer(tile_bytes, "a tile"));
      for (std::uint32_t y0 = 0; y0 < l.Height; y0 += tile_length) {
        const std::uint32_t n = std::min(tile_length, l.Height - y0);
        for (std::uint32_t x0 = 0; x0 < l.Width; x0 += tile_width) {
          for (unsigned p = 0; p < read_planes; ++p) {
            if (TIFFReadTile(tif, pieces[p].data(), x0, y0, 0, static_cast<std::uint16_t>(p)) < 0) {
              FailRead(io, "the tile at " + std::to_string(x0) + ", " + std::to_string(y0) +
                               " is damaged or cut short");
            }
          }
          for (std::uint32_t r = 0; r < n; ++r) {
            for (unsigned p = 0; p < read_planes; ++p) rows[p] = pieces[p].data() + r * tile_row;
            put(rows.data(), y0 + r, x0, std::min(tile_width, l.Width - x0));
          }
        }
      }
    } else {
      const std::size_t plane_row = l.Planar ? std::size_t{l.Width} * bytes
                                             : static_cast<std::size_t>(TIFFScanlineSize64(tif));
      std::uint32_t band = 0;
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
      band = std::clamp<std::uint32_t>(band, 1, l.Height);
      for (unsigned p = 0; p < read_planes; ++p) {
        pieces.push_back(buffer(plane_row * band, "a strip"));
      }
      for (std::uint32_t y0 = 0; y0 < l.Height; y0 += band) {
        const std::uint32_t n = std::min(band, l.Height - y0);
        for (unsigned p = 0; p < read_planes; ++p) {
          const std::uint32_t strip = TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(p));
          if (TIFFReadEncodedStrip(tif, strip, pieces[p].data(),
                                   static_cast<tmsize_t>(plane_row * n)) <
              static_cast<tmsize_t>(plane_row * n)) {
            FailRead(io, "strip " + std::to_string(strip) + " is damaged or cut short");
          }
        }
        for (std::uint32_t r = 0; r < n; ++r) {
          for (unsigned p = 0; p < read_planes; ++p) rows[p] = pieces[p].data() + r * plane_row;
          put(rows.data(), y0 + r, 0, l.Width);
        }
      }
    }
    if (io.StreamError || io.ShortRead) FailRead(io, "");
  } catch (...) {
    image = {};
    throw;
  }
  TLoadNotes notes;
  notes.Transparency = transparent;
  notes.Report();
  if (!TIFFLastDirectory(tif)) KeepPages(stream, std::move(pages));
  return true;
}

namespace {

bool MatchesTiff(std::span<const std::uint8_t> head) {
  if (head.size() < 4) return false;
  const bool little =
      head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
  const bool big =
      head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return little || big;
}

// Returns a fetch of the bytes of a TIFF file that starts at the stream's position.
TIfdReader::TFetch FetchFromFile(Vcl::TStream& stream) {
  const std::int64_t start = stream.GetPosition();
  const std::int64_t size = stream.GetSize() - start;
  return [&stream, start, size](std::uint64_t at, std::size_t count) -> std::vector<std::uint8_t> {
    if (size <= 0 || at > static_cast<std::uint64_t>(size)) return {};
    stream.SetPosition(start + static_cast<std::int64_t>(at));
    return ReadUpTo(stream, static_cast<std::size_t>(std::min<std::uint64_t>(
                                count, static_cast<std::uint64_t>(size) - at)));
  };
}

void ReadTiffInfo(Vcl::TStream& stream, TPictureInfo& info) {
  ReadFirstIfd(TIfdReader(FetchFromFile(stream)), info);
}

unsigned CountTiffPages(Vcl::TStream& stream) {
  return CountIfds(TIfdReader(FetchFromFile(stream)));
}

}  // namespace

extern const TPictureCodec kTiffCodec = {
    .Name = "TIFF",
    .Extension = "tif",
    .Matches = MatchesTiff,
    .Load = LoadTiff,
    .ReadHeader = ReadTiffHeader,
    .ReadInfo = ReadTiffInfo,
    .PageCount = CountTiffPages,
    .Save = nullptr,
    .WritePlate = WritePlateTiff,
};

}  // namespace Tintsep::Detail
