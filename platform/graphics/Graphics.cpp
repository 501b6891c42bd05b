/*
 * Does the format arithmetic, storage handling and streaming behind TBitmap and TPicture. A format
 * change passes through rows of blue, green, red byte triples: DecodeRow makes them from the
 * stored format and EncodeRow packs them into the new one, unless the rows or their indices can be
 * carried over directly. Resizing, converting, copying and loading build a separate TBitmapImage
 * and move it into the bitmap last, so an exception on the way leaves the old image in place.
 * TPicture chooses a reader by showing the first bytes of the data to a registry of formats
 * guarded by a mutex, and a writer by the extension of the file name. Forms store the same BMP
 * data, with lengths and a class name in front.
 */
#include "vcl/Graphics.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "internal/BmpCodec.h"
#include "internal/ByteCursor.h"
#include "internal/System.h"
#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

// Relaxed loads and stores are enough, since no other data is published along with this number.
// The initial value is 268,435,456 pixels.
std::atomic<std::uint64_t> g_pixel_limit{std::uint64_t{1} << 28};

// Gives the storage size, so 15-bit pixels count as 16. pfCustom would land in the default case,
// which is why Shape takes its depth from the caller instead.
int BitsOf(TPixelFormat format) {
  switch (format) {
    case pf1bit:
      return 1;
    case pf4bit:
      return 4;
    case pf8bit:
      return 8;
    case pf15bit:
    case pf16bit:
      return 16;
    case pf32bit:
      return 32;
    default:
      return 24;
  }
}

std::string FormatName(TPixelFormat format) {
  static const char* const kNames[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                       "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  // The table is indexed by the enumerator's number and so must keep the order of TPixelFormat.
  // Values outside 0 to 8 are named by number, which SetPixelFormat relies on when it refuses an
  // unknown format.
  const int i = static_cast<int>(format);
  return i >= 0 && i <= 8 ? kNames[i] : "pixel format " + std::to_string(i);
}

bool Indexed(TPixelFormat f) { return f == pf1bit || f == pf4bit || f == pf8bit; }

// Takes 0xRRGGBB, so 0x800000 becomes Red 128 with Green and Blue 0.
TRGBQuad Quad(std::uint32_t rgb) {
  return {.Blue = static_cast<std::uint8_t>(rgb),
          .Green = static_cast<std::uint8_t>(rgb >> 8),
          .Red = static_cast<std::uint8_t>(rgb >> 16)};
}

// The standard tables colours go to when a bitmap is given fewer bits: black and white; the 16
// VGA colours in their usual order; a 6 x 6 x 6 cube (index 36 r + 6 g + b, levels 0, 51, ..., 255)
// followed by 40 greys (levels round(255 k / 41), k = 1..40).
std::vector<TRGBQuad> StandardPalette(int bits) {
  // A depth other than 1, 4 or 8 gives an empty table. The 8-bit one comes to 216 cube entries and
  // 40 greys, 256 in all.
  std::vector<TRGBQuad> table;
  if (bits == 1) {
    table = {Quad(0x000000), Quad(0xFFFFFF)};
  } else if (bits == 4) {
    for (std::uint32_t rgb :
         {0x000000u, 0x800000u, 0x008000u, 0x808000u, 0x000080u, 0x800080u, 0x008080u, 0x808080u,
          0xC0C0C0u, 0xFF0000u, 0x00FF00u, 0xFFFF00u, 0x0000FFu, 0xFF00FFu, 0x00FFFFu, 0xFFFFFFu})
      table.push_back(Quad(rgb));
  } else if (bits == 8) {
    // Red must be the outermost loop and blue the innermost: NearestStandard computes cube indices
    // from this order instead of searching.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          table.push_back({.Blue = static_cast<std::uint8_t>(51 * b),
                           .Green = static_cast<std::uint8_t>(51 * g),
                           .Red = static_cast<std::uint8_t>(51 * r)});
    for (int k = 1; k <= 40; ++k) {
      // Adding 20, half of 41 rounded down, makes the integer division round to nearest: k = 40
      // gives 10220 / 41 = 249.
      const auto v = static_cast<std::uint8_t>((255 * k + 20) / 41);
      table.push_back({.Blue = v, .Green = v, .Red = v});
    }
  }
  return table;
}

// Returns the colour index of pixel x of a 1-, 4- or 8-bit row.
unsigned IndexAt(int bits, const std::uint8_t* row, std::int32_t x) {
  // The leftmost pixel sits in the highest bits of a byte, so pixel 3 of a 1-bit row is shifted
  // down by 4 and pixel 0 of a 4-bit row is the upper half of byte 0.
  if (bits == 8) return row[x];
  if (bits == 4) return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15u;
  return (row[x >> 3] >> (7 - (x & 7))) & 1u;
}

// Squared distance ranks colours just as the true distance would, without a root. Its maximum, 3 x
// 255 x 255 = 195075, fits an int with ease.
int Distance(const TRGBQuad& q, int b, int g, int r) {
  const int db = q.Blue - b, dg = q.Green - g, dr = q.Red - r;
  return db * db + dg * dg + dr * dr;
}

// Returns the index of the standard-table entry nearest to the colour (first on ties).
std::uint8_t NearestStandard(int bits, const std::vector<TRGBQuad>& table, int b, int g, int r) {
  // This branch computes positions and so holds only for the table StandardPalette(8) builds.
  // EncodeRow meets that because SetPixelFormat hands it a freshly shaped image.
  if (bits == 8) {
    // Squared distance separates by channel, so the nearest cube entry rounds each channel; the
    // nearest grey is the ramp level nearest to the mean.
    const int ci = 36 * ((r + 25) / 51) + 6 * ((g + 25) / 51) + (b + 25) / 51;
    // Grey 128 shows both candidates: each channel rounds to cube level 3 (153), index 129, at
    // distance 1875. The grey estimate is k = 21, level 131, at distance 27, so index 236 wins.
    int best = ci, best_d = Distance(table[ci], b, g, r);
    // The clamp matters at the ends: black would give k = 0 and white k = 41, and the ramp has
    // neither.
    const int k = std::clamp((41 * (r + g + b) + 382) / 765, 1, 40);
    // The neighbours of k are measured too, so the choice does not hang on how k and the ramp
    // levels were rounded.
    for (int j = std::max(1, k - 1); j <= std::min(40, k + 1); ++j) {
      const int d = Distance(table[215 + j], b, g, r);
      // The strict comparison keeps the cube entry on a tie, as it has the lower index. Greys
      // start at index 216, hence 215 + j.
      if (d < best_d) best = 215 + j, best_d = d;
    }
    return static_cast<std::uint8_t>(best);
  }
  int best = 0, best_d = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const int d = Distance(table[i], b, g, r);
    if (d < best_d) best = static_cast<int>(i), best_d = d;
  }
  return static_cast<std::uint8_t>(best);
}

// One colour channel of a bit-field pixel. Channels under 8 bits widen by repeating their bits
// (5-bit 31 is 255, 4-bit 1 is 17); wider ones round to the nearest of the 256 levels.
struct TChannel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;
  // Finds the lowest set bit and the length of the run of ones from there: 0x07E0 gives Shift 5
  // and Bits 6.
  explicit TChannel(std::uint32_t mask) : Mask(mask) {
    // An empty mask has no set bit for the search below to stop at. Bits stays 0, which To8 and
    // From8 take to mean an absent channel.
    if (mask == 0) return;
    while (((mask >> Shift) & 1u) == 0) ++Shift;
    while (Shift + Bits < 32 && ((mask >> (Shift + Bits)) & 1u) != 0) ++Bits;
  }
  std::uint8_t To8(std::uint32_t pixel) const {
    // Besides reading an absent channel as 0, this keeps Bits = 0 out of the loop below, where the
    // position would never move.
    if (Bits == 0) return 0;
    const std::uint32_t v = (pixel & Mask) >> Shift;
    if (Bits >= 8) {
      // A channel can be 32 bits wide, so both the maximum and the product with 255 need 64 bits.
      // Adding max / 2 rounds to nearest: 512 of a 10-bit channel becomes 131071 / 1023 = 128.
      const std::uint64_t max = (std::uint64_t{1} << Bits) - 1;
      return static_cast<std::uint8_t>((v * std::uint64_t{255} + max / 2) / max);
    }
    std::uint32_t out = 0;
    // Lays copies of the value side by side from the top bit down until bit 0 is covered. For
    // 5-bit 19 the first copy gives 19 << 3 = 152 and the second 19 >> 2 = 4, together 156.
    for (int at = 8 - Bits;; at -= Bits) {
      out |= at >= 0 ? v << at : v >> -at;
      if (at <= 0) break;
    }
    return static_cast<std::uint8_t>(out);
  }
  std::uint32_t From8(std::uint8_t v) const {
    if (Bits == 0) return 0;
    if (Bits >= 8) {
      const std::uint64_t max = (std::uint64_t{1} << Bits) - 1;
      // Scales up with rounding, so 128 in a 10-bit channel becomes (128 x 1023 + 127) / 255 =
      // 514.
      return static_cast<std::uint32_t>((v * max + 127) / 255) << Shift;
    }
    // Keeps the top bits and drops the rest, so 7 in a 5-bit channel becomes 0. As To8 puts the
    // original bits on top, a narrow channel that is widened and narrowed again gets its old value
    // back.
    return (std::uint32_t{v} >> (8 - Bits)) << Shift;
  }
};

// Writes a row of the image as width blue, green, red triples.
void DecodeRow(const TBitmapImage& im, const std::uint8_t* row, std::uint8_t* bgr) {
  // The caller provides 3 x Width bytes in bgr; the padding at the end of the stored row is not
  // copied.
  const std::int32_t w = im.Width;
  auto put = [&](std::int32_t x, const TRGBQuad& q) {
    bgr[3 * x] = q.Blue;
    bgr[3 * x + 1] = q.Green;
    bgr[3 * x + 2] = q.Red;
  };
  switch (im.Bits) {
    case 1:
      // The palette lookups have no range check. They rely on a table of 2^Bits entries, a size
      // SetPalette preserves by padding.
      for (std::int32_t x = 0; x < w; ++x) put(x, im.Palette[(row[x >> 3] >> (7 - (x & 7))) & 1]);
      return;
    case 4:
      for (std::int32_t x = 0; x < w; ++x)
        put(x, im.Palette[(row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15]);
      return;
    case 8:
      for (std::int32_t x = 0; x < w; ++x) put(x, im.Palette[row[x]]);
      return;
    case 24:
      std::memcpy(bgr, row, 3 * static_cast<std::size_t>(w));
      return;
    default:
      break;
  }
  // This format has fixed masks that put blue, green and red in the first three bytes, so they are
  // copied as they stand. A pfCustom image of 32 bits may place its channels elsewhere and goes
  // through the masks below.
  if (im.Format == pf32bit) {
    for (std::int32_t x = 0; x < w; ++x) std::memcpy(bgr + 3 * x, row + 4 * x, 3);
    return;
  }
  // The masks are analysed once for the row, not for each pixel.
  const TChannel r(im.Fields.Red), g(im.Fields.Green), b(im.Fields.Blue);
  for (std::int32_t x = 0; x < w; ++x) {
    std::uint32_t v;
    if (im.Bits == 16) {
      v = row[2 * x] | std::uint32_t{row[2 * x + 1]} << 8;
    } else {
      std::memcpy(&v, row + 4 * x, 4);  // little-endian, as the file stores it
    }
    bgr[3 * x] = b.To8(v);
    bgr[3 * x + 1] = g.To8(v);
    bgr[3 * x + 2] = r.To8(v);
  }
}

// Writes width blue, green, red triples into a row of the image (not pfCustom).
void EncodeRow(const TBitmapImage& im, const std::uint8_t* bgr, std::uint8_t* row) {
  const std::int32_t w = im.Width;
  switch (im.Bits) {
    case 1:
    case 4:
    case 8: {
      // 1- and 4-bit pixels are merged into their byte with OR, which needs the row to start at
      // zero. The padding bytes become zero as well.
      std::memset(row, 0, im.Stride);
      // Remembers the last colour so that a run of equal pixels costs one search. The starting
      // value has bits above the 24 of a colour, so the first pixel cannot match it by chance.
      std::uint32_t last = 0xFFFFFFFFu;
      std::uint8_t index = 0;
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = bgr + 3 * x;
        const std::uint32_t c = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
        if (c != last) index = NearestStandard(im.Bits, im.Palette, p[0], p[1], p[2]), last = c;
        if (im.Bits == 8) {
          row[x] = index;
        } else if (im.Bits == 4) {
          // Pixel 5 of a 4-bit row lands in the lower half of byte 2; in a 1-bit row it lands in
          // bit 2 of byte 0.
          row[x >> 1] |= static_cast<std::uint8_t>(index << ((x & 1) != 0 ? 0 : 4));
        } else {
          row[x >> 3] |= static_cast<std::uint8_t>(index << (7 - (x & 7)));
        }
      }
      return;
    }
    case 16: {
      const TChannel r(im.Fields.Red), g(im.Fields.Green), b(im.Fields.Blue);
      for (std::int32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = bgr + 3 * x;
        // With 5-6-5 masks, full red and blue without green give 0xF800 | 0x001F = 0xF81F, stored
        // low byte first as 1F F8.
        const std::uint32_t v = b.From8(p[0]) | g.From8(p[1]) | r.From8(p[2]);
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      return;
    }
    case 24:
      std::memcpy(row, bgr, 3 * static_cast<std::size_t>(w));
      return;
    // Only 32-bit rows come here, as pfCustom is excluded. Three bytes carry the colour and the
    // fourth is set to zero.
    default:
      for (std::int32_t x = 0; x < w; ++x) {
        std::memcpy(row + 4 * x, bgr + 3 * x, 3);
        row[4 * x + 3] = 0;
      }
      return;
  }
}

std::string Named(const std::string& path, const std::string& message) {
  // A message that already starts with the path is left alone, so passing through two layers does
  // not name the file twice.
  if (message.compare(0, path.size(), path) == 0) return message;
  return path + ": " + message;
}

// Raises the exception being handled again, of the same type, with the path in front.
[[noreturn]] void RethrowNamed(const std::string& path) {
  // Must be called from inside a catch block, since a bare throw with no exception in flight ends
  // the program. Types not listed below pass through unchanged, and an object of a class derived
  // from a listed one leaves as the listed class.
  try {
    throw;
  } catch (const EInvalidGraphic& e) {
    throw EInvalidGraphic(Named(path, e.what()));
  } catch (const EInvalidGraphicOperation& e) {
    throw EInvalidGraphicOperation(Named(path, e.what()));
  } catch (const EOutOfResources& e) {
    throw EOutOfResources(Named(path, e.what()));
  } catch (const EReadError& e) {
    throw EReadError(Named(path, e.what()));
  } catch (const EWriteError& e) {
    throw EWriteError(Named(path, e.what()));
  } catch (const std::bad_alloc&) {
    // Running out of memory changes type here, so callers see the same class that Shape raises for
    // oversized images.
    throw EOutOfResources(path + ": out of memory");
  }
}

// Writes a file through a temporary one beside it (see ReplaceFileWith), with the path in front of
// whatever goes wrong.
void SaveFile(const std::string& path, const std::function<void(TStream&)>& write) {
  try {
    ReplaceFileWith(path, write);
  } catch (...) {
    RethrowNamed(path);
  }
}

// Zero is allowed and means an empty bitmap. Negative sizes must be stopped before Shape casts
// them to unsigned, where they would turn into huge ones.
void CheckSize(std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0)
    throw EInvalidGraphicOperation("Bitmap size " + std::to_string(width) + " x " +
                                   std::to_string(height) + " is negative");
}

std::string SizeText(std::int32_t w, std::int32_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

}  // namespace

// ---- storage ----

std::uint64_t BmpRowBytes(std::uint64_t width, unsigned bits) {
  // Rounds up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 units, 12
  // bytes. Width 0 gives 0.
  return (width * bits + 31) / 32 * 4;
}

namespace {

// Gives shaped everything of an image of that format and size but its pixels; returns the bytes
// they take.
std::size_t Shape(TBitmapImage& shaped, TPixelFormat format, std::int32_t width,
                  std::int32_t height, int bits, TBitFields fields, const std::string& what) {
  CheckSize(width, height);
  shaped.Format = format;
  // The bits argument counts for pfCustom alone; other formats fix their own depth, so callers may
  // pass whatever the old image had.
  shaped.Bits = format == pfCustom ? bits : BitsOf(format);
  switch (format) {
    case pf15bit:
      shaped.Fields = {0x7C00, 0x03E0, 0x001F, 0};
      break;
    case pf16bit:
      shaped.Fields = {0xF800, 0x07E0, 0x001F, 0};
      break;
    case pf32bit:
      shaped.Fields = {0xFF0000, 0x00FF00, 0x0000FF, 0};
      break;
    case pfCustom:
      shaped.Fields = fields;
      break;
    default:
      break;
  }
  // This is the standard table. Callers that carry indices over, such as Resize and Assign, must
  // put the old table back afterwards or the picture changes colour.
  if (Indexed(format)) shaped.Palette = StandardPalette(shaped.Bits);
  const std::uint64_t stride =
      BmpRowBytes(static_cast<std::uint64_t>(width), static_cast<unsigned>(shaped.Bits));
  const auto rows = static_cast<std::uint64_t>(height);
  // Every byte of a block must be reachable by a signed offset: in a 32-bit process a block can
  // hold at most 2 GiB, whatever the memory left.
  constexpr auto kMaxBlock = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // Dividing the limit avoids a product that could overflow, and the test for zero rows comes
  // first to keep the division valid.
  if (rows != 0 && stride > kMaxBlock / rows)
    throw EOutOfResources("Out of memory for " + what + ": its pixels need more than the " +
                          std::to_string(kMaxBlock) + " bytes one block can hold in this process");
  shaped.Width = width;
  shaped.Height = height;
  shaped.Stride = static_cast<std::size_t>(stride);
  // Rows of no pixels still have an address, all the same one.
  return static_cast<std::size_t>(stride == 0 && rows != 0 ? 4 : stride * rows);
}

std::string BitmapText(std::int32_t width, std::int32_t height) {
  return "a bitmap of " + SizeText(width, height) + " pixels";
}

}  // namespace

void ShapeImage(TBitmapImage& image, TPixelFormat format, std::int32_t width, std::int32_t height,
                int bits, TBitFields fields, bool populate) {
  const std::string what = BitmapText(width, height);
  TBitmapImage shaped;
  const std::size_t bytes = Shape(shaped, format, width, height, bits, fields, what);
  shaped.Pixels = TPixelStore(bytes, what, populate);
  image = std::move(shaped);
}

// ---- pixel limit ----

std::uint64_t GetGraphicPixelLimit() { return g_pixel_limit.load(std::memory_order_relaxed); }
void SetGraphicPixelLimit(std::uint64_t pixels) {
  g_pixel_limit.store(pixels, std::memory_order_relaxed);
}

// ---- TBitmap ----

VCL_IMPLEMENT_CLASS(TBitmap, TPersistent)

TBitmap::TBitmap() : impl_(std::make_unique<Impl>()) {}

TBitmap::~TBitmap() {
  // Holders may remove themselves (or others) while being told.
  while (!impl_->Notices.empty()) {
    // The entry is taken out of the list before it is called, so a callback may add or remove
    // notifications without upsetting the loop. One added meanwhile is called too. The image still
    // exists at this point, as impl_ is released after the destructor body.
    auto notice = std::move(impl_->Notices.front());
    impl_->Notices.erase(impl_->Notices.begin());
    try {
      // An empty callback is skipped, since calling it would throw.
      if (notice.second) notice.second(this);
    } catch (...) {
      // A destructor cannot pass it on; the other holders must still be told.
    }
  }
}

TPixelFormat TBitmap::GetPixelFormat() const { return impl_->Image.Format; }

void TBitmap::SetPixelFormat(TPixelFormat format) {
  TBitmapImage& im = impl_->Image;
  // Comes before the pfCustom check, so setting a custom bitmap to the format it already has is no
  // error.
  if (format == im.Format) return;
  if (format == pfCustom)
    throw EInvalidGraphicOperation(
        "Cannot set pixel format pfCustom: bit fields come only from a "
        "file");
  if (static_cast<int>(format) < 0 || static_cast<int>(format) > 8)
    throw EInvalidGraphicOperation("Unknown pixel format " + FormatName(format));
  if ((format == pfDevice || format == pf24bit) &&
      (im.Format == pfDevice || im.Format == pf24bit)) {
    im.Format = format;  // the same 24-bit rows
    return;
  }
  TBitmapImage converted;
  ShapeImage(converted, format, im.Width, im.Height);
  // Only going from fewer index bits to more takes this path. Narrowing between indexed formats
  // decodes to colours and matches them against the standard table, because the old indices may
  // not fit.
  if (Indexed(im.Format) && Indexed(format) && converted.Bits > im.Bits) {
    // Widening keeps every index and the colour table, padded with black.
    std::fill(converted.Palette.begin(), converted.Palette.end(), TRGBQuad{});
    // From 1 to 4 bits this sets entries 0 and 1 and leaves 2 to 15 black. Without the fill above
    // they would keep the standard colours ShapeImage gave them.
    std::copy(im.Palette.begin(), im.Palette.end(), converted.Palette.begin());
    for (std::int32_t y = 0; y < im.Height; ++y) {
      const std::uint8_t* from = im.Row(y);
      std::uint8_t* to = converted.Row(y);
      for (std::int32_t x = 0; x < im.Width; ++x) {
        const unsigned index = IndexAt(im.Bits, from, x);
        if (converted.Bits == 8) {
          to[x] = static_cast<std::uint8_t>(index);
        } else {
          // The target can only be 4-bit here, with a 1-bit source. The OR relies on ShapeImage
          // having delivered zero pixels.
          to[x >> 1] |= static_cast<std::uint8_t>(index << ((x & 1) != 0 ? 0 : 4));
        }
      }
    }
  } else if (im.Pixels.Size() != 0) {
    std::vector<std::uint8_t> bgr;
    // A 24-bit target already has the layout DecodeRow writes, so rows are decoded straight into
    // it and the scratch row is not needed.
    if (converted.Bits != 24) bgr.resize(3 * static_cast<std::size_t>(im.Width));
    for (std::int32_t y = 0; y < im.Height; ++y) {
      if (converted.Bits == 24) {
        DecodeRow(im, im.Row(y), converted.Row(y));
      } else {
        DecodeRow(im, im.Row(y), bgr.data());
        EncodeRow(converted, bgr.data(), converted.Row(y));
      }
    }
  }
  im = std::move(converted);
}

std::int32_t TBitmap::GetWidth() const { return impl_->Image.Width; }
std::int32_t TBitmap::GetHeight() const { return impl_->Image.Height; }
void TBitmap::SetWidth(std::int32_t width) { SetSize(width, impl_->Image.Height); }
void TBitmap::SetHeight(std::int32_t height) { SetSize(impl_->Image.Width, height); }

void TBitmap::SetSize(std::int32_t width, std::int32_t height) {
  Resize(width, height, /*populate=*/true);
}

void TBitmap::SetSizeForReader(std::int32_t width, std::int32_t height) {
  Resize(width, height, /*populate=*/false);
}

bool ShapeImageOnFile(TBitmapImage& image, TPixelFormat format, std::int32_t width,
                      std::int32_t height, int bits, TBitFields fields, std::intptr_t file,
                      std::uint64_t offset) {
  const std::string what = BitmapText(width, height);
  TBitmapImage shaped;
  // A negative size or one too big for a block still raises an exception here; false is returned
  // just for a mapping that could not be made.
  const std::size_t bytes = Shape(shaped, format, width, height, bits, fields, what);
  if (TPixelStore::OfFile(file, offset, bytes, shaped.Pixels) != 0) return false;
  image = std::move(shaped);
  return true;
}

// Reports failure by an error number, 0 being success, though Shape can still raise
// EOutOfResources. On success the bitmap becomes 24-bit whatever format it had, and its former
// image is dropped.
int TBitmap::SetSizeInFile(int file, std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1) return EINVAL;
  TBitmapImage shaped;
  const std::size_t bytes = Shape(shaped, pf24bit, width, height, 0, {}, BitmapText(width, height));
  std::vector<std::uint8_t> head;
  try {
    // The header is made before the pixels exist, because InFile takes it together with the pixel
    // byte count.
    head = Bmp::Header(shaped);
  } catch (const EInvalidGraphicOperation&) {
    return EFBIG;  // over what a BMP file can hold, as SaveToStream will say
  }
  if (const int error = TPixelStore::InFile(file, head, bytes, shaped.Pixels)) return error;
  impl_->Image = std::move(shaped);
  return 0;
}

void TBitmap::Resize(std::int32_t width, std::int32_t height, bool populate) {
  TBitmapImage& im = impl_->Image;
  // With the size unchanged the pixel store is kept, so row pointers obtained earlier stay good.
  if (width == im.Width && height == im.Height) return;
  TBitmapImage resized;
  ShapeImage(resized, im.Format, width, height, im.Bits, im.Fields, populate);
  // The copied pixels of an indexed bitmap are indices into the old table, so it replaces the
  // standard one. Newly added area is zero, which shows as entry 0 of this table.
  resized.Palette = im.Palette;
  if (im.Width > 0 && im.Height > 0 && width > 0 && height > 0) {
    // Rows are counted from the top, so the top-left corner stays put.
    const std::int32_t rows = std::min(im.Height, height);
    // Counts the bits kept in a row, in 64 bits. For 10 pixels at 1 bit that is one whole byte and
    // 2 bits over.
    const std::uint64_t bits = static_cast<std::uint64_t>(std::min(im.Width, width)) * im.Bits;
    const std::size_t whole = static_cast<std::size_t>(bits / 8);
    const unsigned rest = static_cast<unsigned>(bits % 8);
    for (std::int32_t y = 0; y < rows; ++y) {
      // Rows are stored bottom first, so a new height moves the offset of a given row. Row() works
      // it out separately for each image; copying the block in one go would hold the bottom edge
      // in place instead.
      std::uint8_t* to = resized.Row(y);
      const std::uint8_t* from = im.Row(y);
      std::memcpy(to, from, whole);
      // Keeps the leading bits of the last, partly used byte and clears the others: 2 bits over
      // give the mask 0xC0. Pixels cut off by narrowing thus do not linger in the row.
      if (rest != 0) to[whole] = static_cast<std::uint8_t>(from[whole] & (0xFF00u >> rest));
    }
  }
  im = std::move(resized);
}

std::uint8_t* TBitmap::GetScanline(std::int32_t i) {
  // Goes through the const overload to share its range check. Row() returns a writable pointer, so
  // casting the const away again is valid.
  return const_cast<std::uint8_t*>(std::as_const(*this).GetScanline(i));
}

const std::uint8_t* TBitmap::GetScanline(std::int32_t i) const {
  const TBitmapImage& im = impl_->Image;
  if (i < 0 || i >= im.Height)
    throw EInvalidGraphicOperation("Scan line index out of range (row " + std::to_string(i) +
                                   ", height " + std::to_string(im.Height) + ")");
  // Row 0 is the top one, and the next row lies Stride bytes before it in memory, not after. The
  // pointer must not be kept across a call that replaces the image, such as a change of size or
  // format, Assign or a load.
  return im.Row(i);
}

std::size_t TBitmap::GetBytesPerRow() const { return impl_->Image.Stride; }
int TBitmap::GetBitsPerPixel() const { return impl_->Image.Bits; }

// The span looks into the stored table, so it ends with the next SetPalette or other replacement
// of the image.
std::span<const TRGBQuad> TBitmap::GetPalette() const { return impl_->Image.Palette; }

void TBitmap::SetPalette(std::span<const TRGBQuad> entries) {
  TBitmapImage& im = impl_->Image;
  if (!Indexed(im.Format))
    throw EInvalidGraphicOperation("Cannot set a colour table on a " + FormatName(im.Format) +
                                   " bitmap");
  if (entries.size() > im.Palette.size())
    throw EInvalidGraphicOperation("Colour table of " + std::to_string(entries.size()) +
                                   " entries is over the " + std::to_string(im.Palette.size()) +
                                   " of a " + FormatName(im.Format) + " bitmap");
  // A shorter list is filled up with zero entries to keep the full 2^Bits. Building a new table
  // first also lets entries be a view of this bitmap's own palette. The pixels keep their indices
  // and so change colour with the table.
  std::vector<TRGBQuad> table(im.Palette.size());
  std::copy(entries.begin(), entries.end(), table.begin());
  im.Palette = std::move(table);
}

bool TBitmap::Empty() const { return impl_->Image.Width == 0 || impl_->Image.Height == 0; }

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  const TBitmapImage& from = source.impl_->Image;
  TBitmapImage copy;
  // Bits and Fields matter for pfCustom, whose layout cannot be derived from the format.
  ShapeImage(copy, from.Format, from.Width, from.Height, from.Bits, from.Fields);
  copy.Palette = from.Palette;
  if (from.Pixels.Size() != 0)
    std::memcpy(copy.Pixels.Data(), from.Pixels.Data(), from.Pixels.Size());
  // The list of free notifications is not part of the image, so holders registered on this bitmap
  // stay registered and those of the source are not taken over.
  impl_->Image = std::move(copy);
}

void TBitmap::LoadFromStream(TStream& stream) {
  TBitmapImage loaded;
  Bmp::Read(stream, loaded);
  impl_->Image = std::move(loaded);
}

void TBitmap::LoadFromFile(const std::string& path) {
  // Opened outside the try block, so an error from opening leaves as TFileStream raised it.
  TFileStream file(path, fmOpenRead);
  try {
    LoadFromStream(file);
  } catch (...) {
    RethrowNamed(path);
  }
}

void TBitmap::LoadFromResourceName(HMODULE module, const std::string& name) {
  const HRSRC res = FindResourceA(module, name, RT_BITMAP);
  if (res == nullptr)
    throw EResNotFound(GetModuleFileNameA(module) + ": no bitmap resource " + name);
  const auto* data = static_cast<const std::uint8_t*>(LockResource(module, res));
  // If locking yields no data the span is empty, and a null pointer is not paired with the
  // resource's size.
  const std::span<const std::uint8_t> dib(data, data != nullptr ? SizeofResource(module, res) : 0);
  TBitmapImage loaded;
  try {
    Bmp::ReadDib(dib, loaded);
  } catch (const EInvalidGraphic& e) {
    // Names the module and the resource, as the reader sees bytes alone and cannot tell where they
    // came from.
    throw EInvalidGraphic(GetModuleFileNameA(module) + ": bitmap resource " + name + ": " +
                          e.Message());
  }
  impl_->Image = std::move(loaded);
}

void TBitmap::SaveToStream(TStream& stream) const { Bmp::Write(impl_->Image, stream); }

void TBitmap::SaveToFile(const std::string& path) const {
  SaveFile(path, [this](TStream& file) { SaveToStream(file); });
}

std::uint64_t TBitmap::AddFreeNotification(std::function<void(TBitmap*)> callback) {
  // Tokens count up from 1 and are not reused after removal, so a stale token cannot remove
  // another holder's entry.
  const std::uint64_t token = impl_->NextToken++;
  impl_->Notices.emplace_back(token, std::move(callback));
  return token;
}

void TBitmap::RemoveFreeNotification(std::uint64_t token) {
  auto& n = impl_->Notices;
  // An unknown token removes nothing, so a holder may call this from its own callback, when its
  // entry is already gone.
  n.erase(std::remove_if(n.begin(), n.end(), [token](const auto& e) { return e.first == token; }),
          n.end());
}

// ---- TPicture ----

namespace {

// Lock guards Formats. The order of Formats is the order in which readers are tried.
struct TFormatRegistry {
  std::mutex Lock;
  std::vector<TPictureFormat> Formats;
};

TPictureFormat BmpFormat() {
  return {.Name = "BMP",
          .Extension = "bmp",
          .Matches = [](std::span<const std::uint8_t> head) { return Bmp::Matches(head); },
          .Load = [](TStream& stream, TBitmap& bitmap) { bitmap.LoadFromStream(stream); },
          .Save = [](const TBitmap& bitmap, TStream& stream) { bitmap.SaveToStream(stream); }};
}

TFormatRegistry& Registry() {
  // Built on first use, which the language makes thread-safe, so formats can be registered from
  // static initialisers in whatever order these run.
  static TFormatRegistry registry{.Lock = {}, .Formats = {BmpFormat()}};
  return registry;
}

// Reads the stream from its position into bitmap with the format its first bytes name.
void LoadAnyFormat(TStream& stream, TBitmap& bitmap) {
  const std::int64_t start = stream.GetPosition();
  std::uint8_t head[64];
  std::int64_t got = 0;
  // A stream may deliver less than asked for, so reading goes on until 64 bytes are in or nothing
  // more comes. Short data leaves matchers with a shorter span.
  while (got < static_cast<std::int64_t>(sizeof head)) {
    const std::int64_t n = stream.Read(head + got, static_cast<std::int64_t>(sizeof head) - got);
    if (n <= 0) break;
    got += n;
  }
  // Goes back to where the picture starts, which need not be 0, so that the chosen reader sees the
  // bytes already inspected. The stream must therefore be able to seek.
  stream.Seek(start, TSeekOrigin::soBeginning);
  // Works on a copy of the list, so the registry is not locked while a matcher or reader runs and
  // these may themselves register formats.
  const std::vector<TPictureFormat> formats = TPicture::GetFileFormats();
  const std::span<const std::uint8_t> bytes(head, static_cast<std::size_t>(got));
  for (const TPictureFormat& f : formats) {
    // The first format that recognises the bytes wins, and an error from its Load is final.
    // Formats lacking Matches or Load are passed over.
    if (f.Matches && f.Load && f.Matches(bytes)) {
      f.Load(stream, bitmap);
      return;
    }
  }
  if (got == 0) throw EInvalidGraphic("Unknown picture file format (the file is empty)");
  std::string names;
  for (const TPictureFormat& f : formats) names += (names.empty() ? "" : ", ") + f.Name;
  throw EInvalidGraphic("Unknown picture file format (not a picture: its first bytes are none of " +
                        names + ")");
}

}  // namespace

VCL_IMPLEMENT_CLASS(TPicture, TPersistent)

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

// Creates the bitmap on first request, so the result is not null. The picture owns it, and a
// successful load replaces the object, after which the pointer is dead.
TBitmap* TPicture::GetBitmap() {
  if (!bitmap_) bitmap_ = std::make_unique<TBitmap>();
  return bitmap_.get();
}

void TPicture::SetBitmap(const TBitmap* bitmap) {
  if (bitmap == nullptr) {
    // Empties the image but keeps the TBitmap object, so pointers from GetBitmap and its free
    // notifications survive.
    if (bitmap_) TBitmapAccess::Image(*bitmap_) = TBitmapImage();
  } else if (bitmap != bitmap_.get()) {
    GetBitmap()->Assign(*bitmap);
  }
  // Also reached when the picture is given its own bitmap, in which case nothing is copied but the
  // change is still announced.
  if (OnChange) OnChange(this);
}

std::int32_t TPicture::GetWidth() const { return bitmap_ ? bitmap_->GetWidth() : 0; }
std::int32_t TPicture::GetHeight() const { return bitmap_ ? bitmap_->GetHeight() : 0; }

void TPicture::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead);
  auto loaded = std::make_unique<TBitmap>();
  try {
    LoadAnyFormat(file, *loaded);
  } catch (...) {
    RethrowNamed(path);
  }
  // Destroys the former TBitmap, which calls its free-notification holders before OnChange runs.
  bitmap_ = std::move(loaded);
  if (OnChange) OnChange(this);
}

void TPicture::LoadFromStream(TStream& stream) {
  auto loaded = std::make_unique<TBitmap>();
  LoadAnyFormat(stream, *loaded);
  bitmap_ = std::move(loaded);
  if (OnChange) OnChange(this);
}

void TPicture::SaveToFile(const std::string& path) const {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // The dot has to come after the last slash: "a.d/pic" has no extension, while "pic.old.bmp" has
  // "bmp".
  const std::string extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(dot + 1)
                                                                              : "";
  // The built-in BMP writer is the fallback for a missing or unknown extension, even if another
  // format has been registered under the name BMP.
  TPictureFormat writer = BmpFormat();
  for (const TPictureFormat& f : GetFileFormats())
    if (f.Save && !extension.empty() && SameText(f.Extension, extension)) {
      // Copied, because the list being walked is a temporary that ends with the loop.
      writer = f;
      break;
    }
  // A picture without a bitmap hands the writer an empty one and leaves it to the writer to accept
  // or refuse it.
  const TBitmap empty;
  const TBitmap& bitmap = bitmap_ ? *bitmap_ : empty;
  SaveFile(path, [&](TStream& file) { writer.Save(bitmap, file); });
}

void TPicture::RegisterFileFormat(TPictureFormat format) {
  TFormatRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  for (TPictureFormat& f : r.Formats)
    if (SameText(f.Name, format.Name)) {
      // A format of the same name, whatever its case, is replaced where it stands and so keeps its
      // turn in the matching order. New names go to the end and are tried last.
      f = std::move(format);
      return;
    }
  r.Formats.push_back(std::move(format));
}

void TPicture::UnregisterFileFormat(const std::string& name) {
  TFormatRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  // BMP stays: it is the format every picture can be written in.
  std::erase_if(r.Formats, [&](const TPictureFormat& f) {
    return SameText(f.Name, name) && !SameText(f.Name, "BMP");
  });
}

std::vector<TPictureFormat> TPicture::GetFileFormats() {
  TFormatRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  // The copy is finished before the lock is released, so callers can walk it while others register
  // formats.
  return r.Formats;
}

// ---- Streaming with forms --------------------------------------------------------------------

namespace {

// The only graphic class a picture holds here.
constexpr std::string_view kBitmapClass = "TBitmap";

std::vector<std::uint8_t> Rest(TStream& stream) {
  const std::int64_t left = stream.GetSize() - stream.GetPosition();
  // A position past the end would give a negative count, which is taken as nothing left.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(left, 0)));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

// A bitmap's data in a form: a 4-byte size, then its BMP file. bitmap is replaced only when the
// data is sound.
void ReadBitmapData(TBitmap& bitmap, std::span<const std::uint8_t> data) {
  TByteCursor in(data, [](std::size_t, const char*, std::size_t, std::size_t) {
    throw EReadError("the bitmap's size is cut short");
  });
  const std::uint64_t size = in.U32("bitmap size");
  // The subtraction cannot wrap: with fewer than four bytes the cursor's handler has already
  // thrown.
  if (size != data.size() - 4)
    throw EReadError("the bitmap's size is " + std::to_string(size) + " bytes, but " +
                     std::to_string(data.size() - 4) + " follow");
  TBitmap read;
  // A size of 0 stands for an empty bitmap and clears the target.
  if (size > 0) {
    TMemoryStream bmp(std::vector<std::uint8_t>(data.begin() + 4, data.end()));
    read.LoadFromStream(bmp);
  }
  // Assign leaves the target object and its notifications in place and swaps just the image.
  bitmap.Assign(read);
}

void WriteBitmapData(const TBitmap& bitmap, TStream& stream) {
  // The length goes in front of the data, so the BMP is first written to memory to learn its size.
  TMemoryStream bmp;
  bitmap.SaveToStream(bmp);
  const std::uint64_t size = bmp.GetBytes().size();
  std::uint8_t head[4];
  // Low byte first: a size of 310, which is 0x136, is written as 36 01 00 00.
  for (int i = 0; i < 4; ++i) head[i] = static_cast<std::uint8_t>(size >> 8 * i);
  stream.WriteBuffer(head, 4);
  stream.WriteBuffer(bmp.GetBytes().data(), static_cast<std::int64_t>(size));
}

}  // namespace

void TBitmap::DefineProperties(TFiler& filer) {
  // The last argument tells the filer whether there is anything to write, so an empty bitmap puts
  // no Data into the form.
  filer.DefineBinaryProperty(
      "Data", [this](TStream& stream) { ReadBitmapData(*this, Rest(stream)); },
      [this](TStream& stream) { WriteBitmapData(*this, stream); }, !Empty());
}

void TPicture::DefineProperties(TFiler& filer) {
  filer.DefineBinaryProperty(
      "Data",
      [this](TStream& stream) {
        const std::vector<std::uint8_t> data = Rest(stream);
        // The first byte is the length of the class name. For "TBitmap" it is 7, so at least 8
        // bytes must be there before the name is read.
        if (data.empty() || data[0] + std::size_t{1} > data.size())
          throw EReadError("the graphic's class name is cut short");
        const std::string cls(reinterpret_cast<const char*>(data.data() + 1), data[0]);
        if (cls != kBitmapClass)
          throw EReadError("graphics of class '" + cls + "' are not supported");
        // Read into a local bitmap first, so damaged data leaves the picture as it was. SetBitmap
        // then copies it in and fires OnChange.
        TBitmap bitmap;
        ReadBitmapData(bitmap, std::span(data).subspan(1 + cls.size()));
        SetBitmap(&bitmap);
      },
      [this](TStream& stream) {
        const auto length = static_cast<std::uint8_t>(kBitmapClass.size());
        stream.WriteBuffer(&length, 1);
        stream.WriteBuffer(kBitmapClass.data(), length);
        // bitmap_ is used without a null check, since the condition passed after this function
        // reports data only when a non-empty bitmap exists.
        WriteBitmapData(*bitmap_, stream);
      },
      bitmap_ != nullptr && !bitmap_->Empty());
}

}  // namespace Vcl
