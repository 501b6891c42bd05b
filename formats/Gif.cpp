// GIF: the first frame through giflib, row by row into the bitmap, laid on its logical screen as
// viewers show a first frame; the other frames are only counted.

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Formats.h"
#include "internal/Codec.h"
#include "internal/Support.h"
#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

namespace {

// What giflib reads; remembers whether the file ended before giflib had what it asked for, which
// it may report as a damaged part.
struct TSource {
  explicit TSource(Vcl::TStream& stream, std::size_t block = 1 << 16) : Reader(stream, block) {}
  TBufferedReader Reader;
  bool Ended = false;
  std::uint8_t Last = 0;  // the last byte read
};

int ReadCallback(GifFileType* gif, GifByteType* destination, int length) {
  auto* source = static_cast<TSource*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t got = source->Reader.Read(destination, static_cast<std::size_t>(length));
  source->Ended |= got < static_cast<std::size_t>(length);
  if (got > 0) source->Last = destination[got - 1];
  return static_cast<int>(got);
}

struct TGifCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using TGif = std::unique_ptr<GifFileType, TGifCloser>;

[[noreturn]] void Fail(const TSource& source, int error) {
  source.Reader.RaiseStreamError();
  if (source.Ended || error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON) {
    throw Vcl::EInvalidGraphic("GIF: the file is truncated");
  }
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) throw Vcl::EOutOfResources("GIF: out of memory");
  const char* text = GifErrorString(error);
  throw Vcl::EInvalidGraphic(std::string("GIF: the file is damaged: ") +
                             (text ? text : "error " + std::to_string(error)));
}

TGif Open(TSource& source) {
  int error = 0;
  TGif gif(DGifOpen(&source, ReadCallback, &error));
  if (!gif) Fail(source, error);
  return gif;
}

// Reads records up to the first image's descriptor; returns the transparent index its graphic
// control extension gives, or NO_TRANSPARENT_COLOR.
int FirstImage(GifFileType* gif, const TSource& source) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type{};
    if (DGifGetRecordType(gif, &type) != GIF_OK) Fail(source, gif->Error);
    if (type == TERMINATE_RECORD_TYPE) {
      throw Vcl::EInvalidGraphic("GIF: the file holds no picture");
    }
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) Fail(source, gif->Error);
      return transparent;
    }
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) Fail(source, gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      GraphicsControlBlock control{};
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        transparent = control.TransparentColor;
      }
    }
    while (block) {
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) Fail(source, gif->Error);
    }
  }
}

// Reads past the image data of the image whose descriptor was read, without decoding it.
void SkipImageData(GifFileType* gif, const TSource& source) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) != GIF_OK) Fail(source, gif->Error);
  while (block) {
    if (DGifGetCodeNext(gif, &block) != GIF_OK) Fail(source, gif->Error);
  }
}

// Reads the records after the first image to the end of the file; returns how many more images
// there are.
unsigned CountOtherImages(GifFileType* gif, const TSource& source) {
  unsigned images = 0;
  for (;;) {
    GifRecordType type{};
    if (DGifGetRecordType(gif, &type) != GIF_OK) Fail(source, gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return images;
    GifByteType* block = nullptr;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) Fail(source, gif->Error);
      ++images;
      SkipImageData(gif, source);
      // giflib keeps a copy of every descriptor it reads, which only the count needs here; it
      // frees them but leaves their count, which the next descriptor is stored after.
      GifFreeSavedImages(gif);
      gif->ImageCount = 0;
      continue;
    }
    int code = 0;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) Fail(source, gif->Error);
    while (block) {
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) Fail(source, gif->Error);
    }
  }
}

Vcl::TPixelFormat PaletteFormat(std::size_t entries) {
  return entries <= 2 ? Vcl::pf1bit : entries <= 16 ? Vcl::pf4bit : Vcl::pf8bit;
}

std::size_t Capacity(Vcl::TPixelFormat format) {
  return format == Vcl::pf1bit ? 2 : format == Vcl::pf4bit ? 16 : 256;
}

// Writes colour-table index v at pixel x of a bitmap row; table gives the colour of pf24bit.
void Put(std::uint8_t* row, std::uint32_t x, unsigned v, Vcl::TPixelFormat format,
         const std::vector<Vcl::TRGBQuad>& table) {
  switch (format) {
    case Vcl::pf1bit: {
      const unsigned bit = 7 - (x & 7);
      row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1u << bit)) | (v & 1u) << bit);
      break;
    }
    case Vcl::pf4bit: {
      const unsigned shift = (x & 1) != 0 ? 0 : 4;
      row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(0xFu << shift)) | v << shift);
      break;
    }
    case Vcl::pf8bit:
      row[x] = static_cast<std::uint8_t>(v);
      break;
    default: {
      const Vcl::TRGBQuad& c = table[v];
      row[3 * x] = c.Blue;
      row[3 * x + 1] = c.Green;
      row[3 * x + 2] = c.Red;
      break;
    }
  }
}

void LoadGifInto(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  TSource source(stream);
  TGif owner = Open(source);
  GifFileType* gif = owner.get();
  const std::uint32_t width = static_cast<std::uint32_t>(gif->SWidth);
  const std::uint32_t height = static_cast<std::uint32_t>(gif->SHeight);
  CheckPictureSize("GIF", width, height);
  const int transparent = FirstImage(gif, source);
  // giflib's last read of an image descriptor is the size of its codes, which bounds its indices.
  const unsigned code_size = source.Last;
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || map->ColorCount <= 0) {
    throw Vcl::EInvalidGraphic("GIF: the first picture has no colour table");
  }

  // The table as the bitmap keeps it: transparency laid on white; indices past its end are black,
  // as a resize adds.
  TLoadNotes notes;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(map->ColorCount), 256);
  std::vector<Vcl::TRGBQuad> table(256, Vcl::TRGBQuad{});
  for (std::size_t i = 0; i < count; ++i) {
    const GifColorType& c = map->Colors[i];
    table[i] = {c.Blue, c.Green, c.Red, 0};
  }
  const bool has_transparent = transparent >= 0 && static_cast<std::size_t>(transparent) < count;
  if (has_transparent) {
    table[static_cast<std::size_t>(transparent)] = {255, 255, 255, 0};
    notes.Transparency = true;
  }
  // Indices may reach past the table as far as the codes reach; all but a 2-colour table's (whose
  // codes are 2 bits at least) are given room before the pixels are allocated, since widening the
  // bitmap afterwards would take memory for all of it however little the file holds.
  Vcl::TPixelFormat format =
      PaletteFormat(std::max(count, code_size > 2 ? std::size_t{1} << code_size : 0));

  // Whatever of the screen the first frame leaves uncovered shows the paper, as a viewer shows
  // the page behind it: through the transparent entry, a white one, or one made white.
  const std::uint64_t left = static_cast<std::uint32_t>(frame.Left);
  const std::uint64_t top = static_cast<std::uint32_t>(frame.Top);
  const std::uint64_t frame_width = static_cast<std::uint32_t>(std::max(frame.Width, 0));
  const std::uint64_t frame_height = static_cast<std::uint32_t>(std::max(frame.Height, 0));
  const bool covers = left == 0 && top == 0 && frame_width >= width && frame_height >= height;
  int paper = -1;
  if (!covers) {
    notes.Transparency = true;
    if (has_transparent) {
      paper = transparent;
    } else {
      const auto white = std::find_if(table.begin(), table.begin() + count, [](const auto& c) {
        return c.Red == 255 && c.Green == 255 && c.Blue == 255;
      });
      if (white != table.begin() + count) {
        paper = static_cast<int>(white - table.begin());
      } else if (count < 256) {
        // The last entry the table is widened to, past every index a file of this table uses.
        format = std::max(format, PaletteFormat(count + 1));
        paper = static_cast<int>(Capacity(format) - 1);
        table[static_cast<std::size_t>(paper)] = {255, 255, 255, 0};
      } else {
        format = Vcl::pf24bit;
        table.push_back({255, 255, 255, 0});
        paper = 256;
      }
    }
  }

  bitmap.SetPixelFormat(format);
  bitmap.SetSizeForReader(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  if (format != Vcl::pf24bit) {
    bitmap.SetPalette(std::span(table).first(Capacity(format)));
  }

  // Rows in the file's order; an interlaced frame gives every eighth row from 0, then from 4,
  // every fourth from 2 and every second from 1.
  std::vector<GifPixelType> line(frame_width);
  static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
  static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
  const int passes = frame_width == 0 || frame_height == 0 ? 0 : frame.Interlace ? 4 : 1;
  if (passes == 0) SkipImageData(gif, source);
  for (int pass = 0; pass < passes; ++pass) {
    const std::uint32_t step = frame.Interlace ? kStep[pass] : 1;
    for (std::uint64_t y = frame.Interlace ? kStart[pass] : 0; y < frame_height; y += step) {
      if (DGifGetLine(gif, line.data(), static_cast<int>(frame_width)) != GIF_OK) {
        Fail(source, gif->Error);
      }
      if (top + y >= height) continue;
      std::uint8_t* row = bitmap.GetScanline(static_cast<std::int32_t>(top + y));
      for (std::uint64_t x = 0; x < frame_width && left + x < width; ++x) {
        unsigned v = line[x];
        if (format != Vcl::pf24bit && v >= Capacity(format)) {
          // An index past a 2-colour table: the bitmap keeps its indices in 4 bits, where the
          // entries past the table are black.
          format = Vcl::pf4bit;
          bitmap.SetPixelFormat(format);
          row = bitmap.GetScanline(static_cast<std::int32_t>(top + y));
        }
        Put(row, static_cast<std::uint32_t>(left + x), v, format, table);
      }
    }
  }

  notes.Frames += CountOtherImages(gif, source);
  // The paper only once the whole file has been read, so that a damaged one claiming a big screen
  // costs no more memory than it holds.
  if (paper >= 0) {
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = bitmap.GetScanline(static_cast<std::int32_t>(y));
      const bool framed = y >= top && y - top < frame_height;
      const std::uint64_t from = framed ? std::min<std::uint64_t>(left, width) : width;
      const std::uint64_t to = framed ? std::min<std::uint64_t>(left + frame_width, width) : width;
      for (std::uint32_t x = 0; x < width; ++x) {
        if (x < from || x >= to) Put(row, x, static_cast<unsigned>(paper), format, table);
      }
    }
  }
  notes.Report();
}

void LoadGif(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  try {
    LoadGifInto(stream, bitmap);
  } catch (...) {
    bitmap.SetSize(0, 0);
    throw;
  }
}

bool ReadGifHeader(Vcl::TStream& stream, TPictureHeader& header) {
  TSource source(stream, /*block=*/4096);
  int error = 0;
  TGif gif(DGifOpen(&source, ReadCallback, &error));
  if (!gif) return false;
  header.Width = static_cast<std::uint32_t>(gif->SWidth);
  header.Height = static_cast<std::uint32_t>(gif->SHeight);
  FirstImage(gif.get(), source);
  // A row of the first frame, the read buffer and giflib's decoder.
  header.ReaderBytes =
      static_cast<std::uint32_t>(std::max(gif->Image.Width, 0)) + (1u << 16) + (1u << 16);
  return true;
}

bool MatchesGif(std::span<const std::uint8_t> head) {
  return head.size() >= 6 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F' && head[3] == '8' &&
         (head[4] == '7' || head[4] == '9') && head[5] == 'a';
}

}  // namespace

extern const TPictureCodec kGifCodec = {
    .Name = "GIF",
    .Extension = "gif",
    .Matches = MatchesGif,
    .Load = LoadGif,
    .ReadHeader = ReadGifHeader,
    .ReadInfo = nullptr,
    .PageCount = nullptr,
    .Save = nullptr,
    .WritePlate = nullptr,
};

}  // namespace Tintsep::Detail
