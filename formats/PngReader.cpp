// PNG: reading through libspng, row by row into the bitmap, or for the common big pictures the
// whole image data at once through libdeflate; and the metadata, from the chunks read by hand.

#include <libdeflate.h>
#include <spng.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "Formats.h"
#include "internal/ByteCursor.h"
#include "internal/Codec.h"
#include "internal/Exif.h"
#include "internal/Png.h"
#include "internal/Support.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

namespace Detail {

std::atomic<std::uint64_t> wholeStreamFrom{kPngWholeStreamFrom};

void SetPngWholeStreamFrom(std::uint64_t bytes) { wholeStreamFrom = bytes; }

namespace {

// How a decoded row becomes a bitmap row.
enum class TRowKind {
  Direct,    // decoded straight into the scanline: indices (1, 4, 8 bits) or 8-bit grey
  Palette2,  // 2-bit indices widened to 4 bits
  Rgb8,      // RGB decoded into the scanline, then turned into BGR
  GreyAlpha8,
  GreyAlpha16,
  Rgba8,
  Rgba16,
};

struct TContext {
  spng_ctx* Ctx = spng_ctx_new(0);
  ~TContext() { spng_ctx_free(Ctx); }
};

// What libspng reads: first bytes taken from the stream before (a replay), then the stream; while
// Record is set, a copy of what it reads goes there, up to kRecordLimit bytes.
constexpr std::size_t kRecordLimit = 1 << 20;

struct TSource {
  explicit TSource(TBufferedReader& reader) : Reader(reader) {}
  TBufferedReader& Reader;
  std::vector<std::span<const std::uint8_t>> Replay;
  std::size_t Piece = 0;
  std::size_t Offset = 0;
  std::vector<std::uint8_t>* Record = nullptr;
  bool RecordFull = false;
};

int ReadCallback(spng_ctx*, void* user, void* destination, std::size_t length) {
  auto* source = static_cast<TSource*>(user);
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < length && source->Piece < source->Replay.size()) {
    const std::span<const std::uint8_t> piece = source->Replay[source->Piece];
    const std::size_t n = std::min(length - done, piece.size() - source->Offset);
    if (n) std::memcpy(out + done, piece.data() + source->Offset, n);
    done += n;
    source->Offset += n;
    if (source->Offset == piece.size()) {
      ++source->Piece;
      source->Offset = 0;
    }
  }
  if (done < length) done += source->Reader.Read(out + done, length - done);
  if (source->Record && !source->RecordFull) {
    if (source->Record->size() + done > kRecordLimit) {
      source->RecordFull = true;
    } else {
      source->Record->insert(source->Record->end(), out, out + done);
    }
  }
  return done == length ? 0 : SPNG_IO_EOF;
}

[[noreturn]] void Fail(const TBufferedReader& reader, int error) {
  reader.RaiseStreamError();
  if (error == SPNG_IO_EOF || error == SPNG_EOF || error == SPNG_IO_ERROR) {
    throw Vcl::EInvalidGraphic("PNG: the file is truncated");
  }
  if (error == SPNG_EMEM) throw Vcl::EOutOfResources("PNG: out of memory");
  if (error == SPNG_ECHUNK_LIMITS) {
    throw Vcl::EInvalidGraphic("PNG: a chunk is over the size limit of 16 MiB");
  }
  throw Vcl::EInvalidGraphic(std::string("PNG: the file is damaged: ") + spng_strerror(error));
}

void SetUp(spng_ctx* ctx, TSource& source) {
  // Text and other ancillary chunks are kept small; a damaged one is dropped, not fatal.
  spng_set_chunk_limits(ctx, /*chunk_size=*/1u << 24, /*cache_size=*/1u << 26);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // A fuzzer cannot mend a chunk's checksum after changing it: let it reach what follows.
  spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
#else
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
#endif
  spng_set_png_stream(ctx, ReadCallback, &source);
}

// Where each pass of Adam7 interlacing starts in a row, and its step.
constexpr std::uint32_t kPassStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};

// Turns pixels x0, x0 + step, ... of a decoded row (at their final places in src) into bitmap
// row dst of width pixels; returns whether any of them was not fully opaque.
bool ConvertRow(TRowKind kind, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                std::uint32_t x0, std::uint32_t step) {
  bool seen_transparency = false;
  switch (kind) {
    case TRowKind::Direct:
      break;
    case TRowKind::Palette2:
      for (std::uint32_t x = x0; x < width; x += step) {
        const unsigned v = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
        const unsigned shift = (x & 1) != 0 ? 0 : 4;
        dst[x >> 1] = static_cast<std::uint8_t>((dst[x >> 1] & ~(0xFu << shift)) | v << shift);
      }
      break;
    case TRowKind::Rgb8:
      for (std::uint32_t x = x0; x < width; x += step) std::swap(dst[3 * x], dst[3 * x + 2]);
      break;
    case TRowKind::GreyAlpha8:
      for (std::uint32_t x = x0; x < width; x += step) {
        const unsigned a = src[2 * x + 1];
        seen_transparency |= a != 255;
        dst[x] = OnWhite(src[2 * x], a);
      }
      break;
    case TRowKind::GreyAlpha16: {
      const auto* s = reinterpret_cast<const std::uint16_t*>(src);
      for (std::uint32_t x = x0; x < width; x += step) {
        const unsigned a = s[2 * x + 1];
        seen_transparency |= a != 65535;
        dst[x] = To8(OnWhite16(s[2 * x], a));
      }
      break;
    }
    case TRowKind::Rgba8:
      for (std::uint32_t x = x0; x < width; x += step) {
        const std::uint8_t* p = src + 4 * std::size_t{x};
        const unsigned a = p[3];
        seen_transparency |= a != 255;
        dst[3 * x] = OnWhite(p[2], a);
        dst[3 * x + 1] = OnWhite(p[1], a);
        dst[3 * x + 2] = OnWhite(p[0], a);
      }
      break;
    case TRowKind::Rgba16: {
      const auto* s = reinterpret_cast<const std::uint16_t*>(src);
      for (std::uint32_t x = x0; x < width; x += step) {
        const std::uint16_t* p = s + 4 * std::size_t{x};
        const unsigned a = p[3];
        seen_transparency |= a != 65535;
        dst[3 * x] = To8(OnWhite16(p[2], a));
        dst[3 * x + 1] = To8(OnWhite16(p[1], a));
        dst[3 * x + 2] = To8(OnWhite16(p[0], a));
      }
      break;
    }
  }
  return seen_transparency;
}

// What the chunks before the image data say, and how its rows become bitmap rows.
struct THead {
  spng_ihdr Ihdr{};
  TLoadNotes Notes;
  TRowKind Kind = TRowKind::Direct;
  int Format = SPNG_FMT_PNG;
  int Flags = 0;
  Vcl::TPixelFormat PixelFormat = Vcl::pf8bit;
  std::vector<Vcl::TRGBQuad> Table;
};

// Reads every chunk up to the first image data (libspng stops after that chunk's length and
// type) and checks the picture's size.
THead ReadHead(spng_ctx* ctx, const TBufferedReader& reader) {
  THead head;
  spng_ihdr& ihdr = head.Ihdr;
  if (int e = spng_get_ihdr(ctx, &ihdr)) Fail(reader, e);
  CheckPictureSize("PNG", ihdr.width, ihdr.height);
  spng_trns trns{};
  // Asking for tRNS reads every chunk before the image data: the first place damage shows.
  const int trns_error = spng_get_trns(ctx, &trns);
  if (trns_error != 0 && trns_error != SPNG_ECHUNKAVAIL) Fail(reader, trns_error);
  const bool has_trns = trns_error == 0;

  head.Notes.Reduced16 = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_INDEXED: {
      spng_plte plte{};
      if (int e = spng_get_plte(ctx, &plte)) Fail(reader, e);
      const int bits = ihdr.bit_depth == 2 ? 4 : ihdr.bit_depth;
      head.PixelFormat = bits == 1 ? Vcl::pf1bit : bits == 4 ? Vcl::pf4bit : Vcl::pf8bit;
      head.Kind = ihdr.bit_depth == 2 ? TRowKind::Palette2 : TRowKind::Direct;
      // Indices past the table's end show its first colour's neighbour: black, as a resize adds.
      head.Table.assign(std::size_t{1} << bits, Vcl::TRGBQuad{});
      for (std::uint32_t i = 0; i < plte.n_entries && i < head.Table.size(); ++i) {
        const unsigned a = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255u;
        head.Notes.Transparency |= a != 255;
        head.Table[i] = {OnWhite(plte.entries[i].blue, a), OnWhite(plte.entries[i].green, a),
                         OnWhite(plte.entries[i].red, a), 0};
      }
      break;
    }
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: {
      head.Table = GreyTable();
      const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || has_trns;
      if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) {
        // libspng converts only plain grey to grey and alpha; this one is stored so.
        head.Kind = ihdr.bit_depth == 16 ? TRowKind::GreyAlpha16 : TRowKind::GreyAlpha8;
      } else if (ihdr.bit_depth == 16) {
        head.Kind = TRowKind::GreyAlpha16;
        head.Format = SPNG_FMT_GA16;
        head.Flags = SPNG_DECODE_TRNS;
      } else if (alpha) {
        head.Kind = TRowKind::GreyAlpha8;
        head.Format = SPNG_FMT_GA8;
        head.Flags = SPNG_DECODE_TRNS;
      } else {
        head.Format = SPNG_FMT_G8;
      }
      break;
    }
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      head.PixelFormat = Vcl::pf24bit;
      if (ihdr.bit_depth == 16) {
        head.Kind = TRowKind::Rgba16;
        head.Format = SPNG_FMT_RGBA16;
        head.Flags = SPNG_DECODE_TRNS;
      } else if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns) {
        head.Kind = TRowKind::Rgba8;
        head.Format = SPNG_FMT_RGBA8;
        head.Flags = SPNG_DECODE_TRNS;
      } else {
        head.Kind = TRowKind::Rgb8;
        head.Format = SPNG_FMT_RGB8;
      }
      break;
    default:
      throw Vcl::EInvalidGraphic("PNG: colour type " + std::to_string(ihdr.color_type) +
                                 " is not valid");
  }
  return head;
}

void PrepareBitmap(const THead& head, Vcl::TBitmap& bitmap) {
  bitmap.SetPixelFormat(head.PixelFormat);
  bitmap.SetSizeForReader(static_cast<std::int32_t>(head.Ihdr.width),
                          static_cast<std::int32_t>(head.Ihdr.height));
  if (!head.Table.empty()) bitmap.SetPalette(head.Table);
}

// Decodes the image data and the chunks after it through libspng, row by row into the bitmap.
void DecodeRows(spng_ctx* ctx, THead& head, const TBufferedReader& reader, Vcl::TBitmap& bitmap) {
  const TRowKind kind = head.Kind;
  const std::uint32_t width = head.Ihdr.width;
  const bool interlaced = head.Ihdr.interlace_method != 0;
  std::size_t image_size = 0;
  if (int e = spng_decoded_image_size(ctx, head.Format, &image_size)) Fail(reader, e);
  const std::size_t row_size = image_size / head.Ihdr.height;
  if (int e =
          spng_decode_image(ctx, nullptr, 0, head.Format, head.Flags | SPNG_DECODE_PROGRESSIVE)) {
    Fail(reader, e);
  }
  PrepareBitmap(head, bitmap);

  // Rows that decode straight into the scanline need no buffer even when interlaced, since every
  // pass writes its pixels into the rows they belong to. Others go through one row: an interlaced
  // pass places its pixels there at their final places, and only those are converted, so that
  // memory never grows with the picture beyond the bitmap itself.
  const bool direct = kind == TRowKind::Direct || kind == TRowKind::Rgb8;
  std::vector<std::uint8_t> buffer(direct ? 0 : row_size);
  int e = 0;
  do {
    spng_row_info info{};
    if ((e = spng_get_row_info(ctx, &info)) != 0) break;
    std::uint8_t* line = bitmap.GetScanline(static_cast<std::int32_t>(info.row_num));
    std::uint8_t* out = direct ? line : buffer.data();
    // NOTE: an interlaced pass of sub-byte pixels is ORed into the row, so the row must be clear.
    if (kind == TRowKind::Palette2 && interlaced) std::fill(buffer.begin(), buffer.end(), 0);
    e = spng_decode_row(ctx, out, row_size);
    if ((e == 0 || e == SPNG_EOI) && kind != TRowKind::Direct) {
      const bool pass = interlaced && info.pass >= 0 && info.pass < 7;
      head.Notes.Transparency |=
          ConvertRow(kind, out, line, width, pass ? kPassStart[info.pass] : 0,
                     pass ? kPassStep[info.pass] : 1);
    }
  } while (e == 0);
  if (e != SPNG_EOI) Fail(reader, e);
  // The checksum of the last image data and the chunks after it are only read here.
  if (int e2 = spng_decode_chunks(ctx)) Fail(reader, e2);
}

// ---- The whole-stream route ---------------------------------------------------------------------
//
// 8-bit pictures that are neither interlaced nor transparent (RGB, grey, 8-bit palette) are most
// of the big ones, and zlib's inflate is most of libspng's time on them. For those the image data
// is gathered whole, inflated at once by libdeflate and unfiltered here. This route only ever
// succeeds where libspng would, with the same pixels: it is at least as strict (every chunk
// checksum, the zlib header and Adler-32, exactly the image's length, every filter type); wherever
// it stops, a fresh libspng reader is given the bytes it took and then the rest of the stream, so
// that every refusal and every message is libspng's own. The chunks after the image data are
// checked by libspng as well, given the chunks before it (with a 1 x 1 header) and a 1 x 1 image.
//
// Seconds to read (bench_png_read, one thread, warm, median of 5 rounds of one read each; the
// machine shared with other work, so a few percent either way):
//                                                     libspng   whole-stream
//   8192 x 8192 noisy RGB, mostly "average", 130 MB    1.43 s    1.20 s
//   PngSuite's 161 good files, all through each route  0.004 s   0.013 s
// The big picture's rows are not padded, so it is inflated beside the bitmap; page faults of that
// block and of the bitmap are a good part of what remains. Small images lose (a second libspng
// context, the mapped blocks): they keep libspng, below kPngWholeStreamFrom.
// Memory: the gathered image data (at most the image's size and a little, mapped as it is
// written), and the image is inflated straight into the bitmap's block when its rows are padded
// (the block then holds the filter bytes too); otherwise into a block of its own, of the image's
// size, freed before the call returns.

// The most image data gathered for an image of size bytes: stored blocks, the largest any encoder
// makes, add 5 bytes to every 65535.
std::uint64_t GatherLimit(std::uint64_t size) { return size + size / 4096 + (1 << 16); }

// Returns the inflated size of an image the whole-stream route can take (8 bits, not interlaced,
// RGB, grey or palette), else 0.
std::uint64_t WholeStreamSize(const spng_ihdr& ihdr) {
  if (ihdr.bit_depth != 8 || ihdr.interlace_method != 0) return 0;
  const int c = ihdr.color_type;
  if (c != SPNG_COLOR_TYPE_TRUECOLOR && c != SPNG_COLOR_TYPE_GRAYSCALE &&
      c != SPNG_COLOR_TYPE_INDEXED) {
    return 0;
  }
  return (std::uint64_t{ihdr.width} * (c == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 1) + 1) * ihdr.height;
}

bool TakesWholeStream(const spng_ihdr& ihdr) {
  const std::uint64_t size = WholeStreamSize(ihdr);
  return size != 0 && size >= wholeStreamFrom;
}

// Anonymous memory whose pages are only taken as they are written.
class TLazyBlock {
 public:
  TLazyBlock() = default;
  TLazyBlock(const TLazyBlock&) = delete;
  TLazyBlock& operator=(const TLazyBlock&) = delete;
  ~TLazyBlock() { Release(); }
  bool Allocate(std::size_t size) {
    Release();
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
    return true;
  }
  void Release() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct TDecompressor {
  libdeflate_decompressor* D = libdeflate_alloc_decompressor();
  ~TDecompressor() { libdeflate_free_decompressor(D); }
};

// One image data chunk as it was read: its data in the gathered block, then its checksum and the
// next chunk's length and type (Tail, TailSize of 12 bytes read).
struct TIdat {
  std::size_t At = 0;
  std::size_t Size = 0;
  std::uint8_t Tail[12] = {};
  std::size_t TailSize = 0;
};

// What the whole-stream route took from the stream, to be given back to libspng.
struct TGathered {
  TLazyBlock Data;
  std::size_t Size = 0;
  std::vector<TIdat> Chunks;

  std::vector<std::span<const std::uint8_t>> Pieces(const std::vector<std::uint8_t>& record) const {
    std::vector<std::span<const std::uint8_t>> pieces{{record.data(), record.size()}};
    for (const TIdat& c : Chunks) {
      pieces.emplace_back(Data.Data() + c.At, c.Size);
      pieces.emplace_back(c.Tail, c.TailSize);
    }
    return pieces;
  }
};

// Reads the image data chunks that follow the first one's length and type (the record's last 8
// bytes), checking each checksum; false where libspng must take over. On success the last chunk's
// Tail holds the length and type of the chunk after the image data.
bool Gather(TBufferedReader& reader, const std::vector<std::uint8_t>& record, std::size_t limit,
            TGathered& gathered) {
  if (record.size() < 8) return false;
  TByteCursor first{std::span<const std::uint8_t>(record).last(8), "PNG", TByteOrder::Big};
  std::uint32_t length = first.U32("chunk length");
  if (first.Text(4, "chunk type") != "IDAT") return false;
  if (!gathered.Data.Allocate(limit)) return false;
  for (;;) {
    if (length > 0x7FFFFFFFu || length > limit - gathered.Size) return false;
    TIdat& chunk = gathered.Chunks.emplace_back();
    chunk.At = gathered.Size;
    chunk.Size = reader.Read(gathered.Data.Data() + gathered.Size, length);
    gathered.Size += chunk.Size;
    if (chunk.Size == length) chunk.TailSize = reader.Read(chunk.Tail, sizeof chunk.Tail);
    if (chunk.TailSize != sizeof chunk.Tail) {
      reader.RaiseStreamError();
      return false;
    }
    TByteCursor tail(chunk.Tail, "PNG", TByteOrder::Big);
    const std::uint32_t crc = tail.U32("IDAT checksum");
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (crc != static_cast<std::uint32_t>(libdeflate_crc32(
                   libdeflate_crc32(0, "IDAT", 4), gathered.Data.Data() + chunk.At, chunk.Size))) {
      return false;
    }
#else
    (void)crc;
#endif
    length = tail.U32("chunk length");
    if (tail.Text(4, "chunk type") != "IDAT") return true;
  }
}

// Reverses the filter of one row of width pixels of kBpp bytes from src into dst, turning RGB into
// BGR on the way; prior is dst's row above, or null for the first row. src may be dst.
template <int kBpp, unsigned kFilter>
void UnfilterRow(const std::uint8_t* src, const std::uint8_t* prior, std::uint8_t* dst,
                 std::size_t width) {
  unsigned a[kBpp] = {}, c[kBpp] = {};  // the pixel to the left and the one above it
  for (std::size_t x = 0; x < width; ++x) {
    unsigned v[kBpp];
    for (int k = 0; k < kBpp; ++k) v[k] = src[x * kBpp + (kBpp - 1 - k)];
    for (int k = 0; k < kBpp; ++k) {
      const unsigned b = prior ? prior[x * kBpp + k] : 0u;
      unsigned p = 0;
      if constexpr (kFilter == 1) p = a[k];
      if constexpr (kFilter == 2) p = b;
      if constexpr (kFilter == 3) p = (a[k] + b) >> 1;
      if constexpr (kFilter == 4) {
        const int pa = std::abs(static_cast<int>(b) - static_cast<int>(c[k]));
        const int pb = std::abs(static_cast<int>(a[k]) - static_cast<int>(c[k]));
        const int pc = std::abs(static_cast<int>(a[k] + b) - 2 * static_cast<int>(c[k]));
        p = pa <= pb && pa <= pc ? a[k] : pb <= pc ? b : c[k];
      }
      a[k] = (v[k] + p) & 255u;
      c[k] = b;
      dst[x * kBpp + k] = static_cast<std::uint8_t>(a[k]);
    }
  }
}

template <int kBpp>
void Unfilter(const std::uint8_t* src, const std::uint8_t* prior, std::uint8_t* dst,
              std::size_t width, unsigned filter) {
  switch (filter) {
    case 0:
      UnfilterRow<kBpp, 0>(src, prior, dst, width);
      break;
    case 1:
      UnfilterRow<kBpp, 1>(src, prior, dst, width);
      break;
    case 2:
      UnfilterRow<kBpp, 2>(src, prior, dst, width);
      break;
    case 3:
      UnfilterRow<kBpp, 3>(src, prior, dst, width);
      break;
    default:
      UnfilterRow<kBpp, 4>(src, prior, dst, width);
      break;
  }
}

void Unfilter(std::size_t bpp, const std::uint8_t* src, const std::uint8_t* prior,
              std::uint8_t* dst, std::size_t width, unsigned filter) {
  if (bpp == 3) {
    Unfilter<3>(src, prior, dst, width, filter);
  } else {
    Unfilter<1>(src, prior, dst, width, filter);
  }
}

// Inflates the gathered zlib stream into out, which must come out exactly size bytes long.
bool Inflate(const TGathered& gathered, std::uint8_t* out, std::size_t size) {
  const std::uint8_t* in = gathered.Data.Data();
  const std::size_t n = gathered.Size;
  if (n < 2) return false;
  TByteCursor zlib({in, n}, "PNG", TByteOrder::Big);
  const unsigned cmf = zlib.U8("zlib method"), flags = zlib.U8("zlib flags");
  // The zlib header, as zlib checks it: deflate, a window of at most 32 KiB, no dictionary.
  if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256u + flags) % 31 != 0 || (flags & 0x20) != 0) {
    return false;
  }
  TDecompressor decompressor;
  if (!decompressor.D) return false;
  std::size_t used = 0;
  if (libdeflate_deflate_decompress_ex(decompressor.D, in + 2, n - 2, out, size, &used, nullptr) !=
      LIBDEFLATE_SUCCESS) {
    return false;
  }
  // Data after the checksum is ignored, as libspng ignores whatever follows the image.
  if (n - 2 - used < 4) return false;
  zlib.Skip(used, "deflate data");
  const std::uint32_t adler = zlib.U32("Adler-32 checksum");
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  return libdeflate_adler32(1, out, size) == adler;
#else
  (void)adler;
  return true;
#endif
}

// Checks the chunks after the image data through libspng: given the chunks before it with a 1 x 1
// header and a 1 x 1 image in their place, then the chunk after it and the rest of the stream.
void CheckTrailingChunks(TBufferedReader& reader, const std::vector<std::uint8_t>& record,
                         const TIdat& last, unsigned channels) {
  std::vector<std::uint8_t> head(record.begin(), record.end() - 8);
  for (std::size_t at : {16, 20}) {
    head[at] = head[at + 1] = head[at + 2] = 0;
    head[at + 3] = 1;
  }
  const std::uint32_t ihdr_crc = static_cast<std::uint32_t>(crc32_z(0, &head[12], 17));
  for (int i = 0; i < 4; ++i) head[29 + i] = static_cast<std::uint8_t>(ihdr_crc >> (24 - 8 * i));
  const std::uint8_t row[5] = {};
  std::uint8_t idat[64] = {};
  uLongf size = sizeof idat - 12;
  compress2(idat + 8, &size, row, 1 + channels, 1);
  for (int i = 0; i < 4; ++i) idat[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a chunk type is four bytes, unterminated
  std::memcpy(idat + 4, "IDAT", 4);
  const std::uint32_t idat_crc = static_cast<std::uint32_t>(crc32_z(0, idat + 4, size + 4));
  for (int i = 0; i < 4; ++i)
    idat[8 + size + i] = static_cast<std::uint8_t>(idat_crc >> (24 - 8 * i));

  TSource source{reader};
  source.Replay = {{head.data(), head.size()}, {idat, size + 12}, {last.Tail + 4, 8}};
  TContext context;
  if (!context.Ctx) throw Vcl::EOutOfResources("PNG: out of memory");
  SetUp(context.Ctx, source);
  std::uint8_t pixel[8];
  if (int e = spng_decode_image(context.Ctx, pixel, sizeof pixel, SPNG_FMT_PNG, 0)) Fail(reader, e);
  if (int e = spng_decode_chunks(context.Ctx)) Fail(reader, e);
}

// Decodes the image data and the chunks after it the whole-stream way; false where libspng must
// take over from the start with what gathered holds.
bool DecodeWhole(TBufferedReader& reader, const std::vector<std::uint8_t>& record, THead& head,
                 Vcl::TBitmap& bitmap, TGathered& gathered) {
  const std::size_t width = head.Ihdr.width;
  const std::size_t height = head.Ihdr.height;
  const std::size_t bpp = head.Kind == TRowKind::Rgb8 ? 3 : 1;
  const std::size_t bytes = width * bpp;
  const std::size_t size = (bytes + 1) * height;
  if (!Gather(reader, record, GatherLimit(size), gathered)) return false;

  PrepareBitmap(head, bitmap);
  const std::size_t stride = bitmap.GetBytesPerRow();
  std::uint8_t* block = bitmap.GetScanline(static_cast<std::int32_t>(height - 1));
  const bool in_block = stride > bytes && bitmap.GetScanline(0) == block + (height - 1) * stride;
  TLazyBlock own;
  if (!in_block && !own.Allocate(size)) return false;
  std::uint8_t* image = in_block ? block : own.Data();
  if (!Inflate(gathered, image, size)) return false;
  for (std::size_t y = 0; y < height; ++y) {
    if (image[y * (bytes + 1)] > 4) return false;
  }
  // libspng has nothing left to replay from here on.
  gathered.Data.Release();

  if (in_block) {
    // Unfiltered in place, then rows of bytes + 1 become rows of stride, still top-down: rows
    // that move up first from the last, then those that move down from the first.
    for (std::size_t r = 0; r < height; ++r) {
      std::uint8_t* row = image + r * (bytes + 1);
      Unfilter(bpp, row + 1, r ? row - bytes : nullptr, row + 1, width, row[0]);
    }
    std::size_t y = height;
    while (y > 0 && (y - 1) * stride > (y - 1) * (bytes + 1) + 1) {
      --y;
      std::memmove(image + y * stride, image + y * (bytes + 1) + 1, bytes);
    }
    for (std::size_t i = 0; i < y; ++i) {
      std::memmove(image + i * stride, image + i * (bytes + 1) + 1, bytes);
    }
    // Bitmap rows are bottom-up: swap them end for end.
    for (std::size_t r = 0; r < height / 2; ++r) {
      std::uint8_t* a = image + r * stride;
      std::swap_ranges(a, a + bytes, image + (height - 1 - r) * stride);
    }
  } else {
    for (std::size_t r = 0; r < height; ++r) {
      const std::uint8_t* row = image + r * (bytes + 1);
      std::uint8_t* line = bitmap.GetScanline(static_cast<std::int32_t>(r));
      const std::uint8_t* prior =
          r ? bitmap.GetScanline(static_cast<std::int32_t>(r - 1)) : nullptr;
      Unfilter(bpp, row + 1, prior, line, width, row[0]);
    }
    own.Release();
  }
  CheckTrailingChunks(reader, record, gathered.Chunks.back(), static_cast<unsigned>(bpp));
  return true;
}

void LoadPngInto(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  TBufferedReader reader(stream);
  std::vector<std::uint8_t> record;
  TGathered gathered;
  {
    TSource source{reader};
    source.Record = &record;
    TContext context;
    if (!context.Ctx) throw Vcl::EOutOfResources("PNG: out of memory");
    SetUp(context.Ctx, source);
    THead head = ReadHead(context.Ctx, reader);
    const bool whole = !source.RecordFull && TakesWholeStream(head.Ihdr) &&
                       (head.Kind == TRowKind::Rgb8 || head.Kind == TRowKind::Direct);
    if (!whole) {
      source.Record = nullptr;
      DecodeRows(context.Ctx, head, reader, bitmap);
      head.Notes.Report();
      return;
    }
    source.Record = nullptr;
    if (DecodeWhole(reader, record, head, bitmap, gathered)) {
      head.Notes.Report();
      return;
    }
  }
  // libspng again from the start: what the whole-stream route took, then the rest of the stream.
  TSource source{reader};
  source.Replay = gathered.Pieces(record);
  TContext context;
  if (!context.Ctx) throw Vcl::EOutOfResources("PNG: out of memory");
  SetUp(context.Ctx, source);
  THead head = ReadHead(context.Ctx, reader);
  DecodeRows(context.Ctx, head, reader, bitmap);
  head.Notes.Report();
}

}  // namespace

bool ReadPngHeader(Vcl::TStream& stream, TPictureHeader& header) {
  TBufferedReader reader(stream, /*block=*/4096);
  TContext context;
  if (!context.Ctx) return false;
  TSource source{reader};
  spng_set_png_stream(context.Ctx, ReadCallback, &source);
  spng_ihdr ihdr{};
  if (spng_get_ihdr(context.Ctx, &ihdr) != 0) return false;
  header.Width = ihdr.width;
  header.Height = ihdr.height;
  // Two scanlines inside libspng and one row here, of at most 8 bytes a pixel.
  header.ReaderBytes = 3 * 8 * std::uint64_t{ihdr.width};
  if (TakesWholeStream(ihdr)) {
    // The whole-stream route: the image data gathered (no more than the file), and the inflated
    // image beside the bitmap when its rows are not padded.
    const std::uint64_t bytes =
        std::uint64_t{ihdr.width} * (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 1);
    const std::uint64_t size = (bytes + 1) * ihdr.height;
    const std::int64_t file = stream.GetSize();
    const std::uint64_t gathered = GatherLimit(size);
    header.ReaderBytes +=
        file > 0 ? std::min<std::uint64_t>(gathered, static_cast<std::uint64_t>(file)) : gathered;
    if (bytes % 4 == 0) header.ReaderBytes += size;
  }
  return true;
}

namespace {

void LoadPng(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  try {
    LoadPngInto(stream, bitmap);
  } catch (...) {
    bitmap.SetSize(0, 0);
    throw;
  }
}

bool MatchesPng(std::span<const std::uint8_t> head) {
  // A damaged signature still counts as PNG, so that the reader names the damage; the bytes
  // "PNG" in any case after the first byte are enough.
  if (head.size() < 4) return false;
  const auto upper = [](std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  return upper(head[1]) == 'P' && upper(head[2]) == 'N' && upper(head[3]) == 'G';
}

// ---- What the file says besides its pixels --------------------------------------------------

// Inflates a zlib stream, up to limit bytes; what could be inflated before an error.
std::vector<std::uint8_t> InflateProfile(std::span<const std::uint8_t> packed, std::size_t limit) {
  std::vector<std::uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  std::uint8_t block[1 << 14];
  for (int status = Z_OK; status == Z_OK && out.size() < limit;) {
    z.next_out = block;
    z.avail_out = sizeof block;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), block, block + (sizeof block - z.avail_out));
    if (status == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  inflateEnd(&z);
  return out;
}

void ReadPngInfo(Vcl::TStream& stream, TPictureInfo& info) {
  const std::vector<std::uint8_t> signature = ReadUpTo(stream, sizeof kPngSignature);
  if (!std::equal(signature.begin(), signature.end(), std::begin(kPngSignature),
                  std::end(kPngSignature))) {
    return;  // a damaged signature: the reader explains it
  }
  bool srgb = false, icc = false, icc_srgb = false;
  std::optional<double> gamma;
  std::optional<std::array<double, 8>> chromaticities;
  std::vector<std::uint8_t> profile;
  try {
    for (int chunks = 0; chunks < 100000; ++chunks) {
      const std::vector<std::uint8_t> head_bytes = ReadUpTo(stream, 8);
      TByteCursor head(head_bytes, "PNG", TByteOrder::Big);
      const std::uint32_t length = head.U32("chunk length");
      const std::string_view type = head.Text(4, "chunk type");
      if (type == "IEND") break;
      const bool wanted = type == "pHYs" || type == "eXIf" || type == "gAMA" || type == "sRGB" ||
                          type == "iCCP" || type == "cHRM";
      if (!wanted || length > (64u << 20)) {
        stream.Seek(std::int64_t{length} + 4, Vcl::TSeekOrigin::soCurrent);
        continue;
      }
      const std::vector<std::uint8_t> data_bytes = ReadUpTo(stream, length);
      TByteCursor data(data_bytes, "PNG", TByteOrder::Big);
      data.Need(length, "chunk data");
      stream.Seek(4, Vcl::TSeekOrigin::soCurrent);
      if (type == "pHYs" && length == 9) {
        const std::uint32_t x = data.U32("pHYs horizontal density");
        const std::uint32_t y = data.U32("pHYs vertical density");
        if (data.U8("pHYs unit") == 1) {  // the metre
          info.XDpi = x * 0.0254;
          info.YDpi = y * 0.0254;
        }
      } else if (type == "eXIf") {
        info.Orientation = ReadExif(data_bytes).Orientation;
      } else if (type == "gAMA" && length == 4) {
        if (const std::uint32_t g = data.U32("gAMA gamma"); g > 0) gamma = 100000.0 / g;
      } else if (type == "cHRM" && length == 32) {
        std::array<double, 8> xy{};
        for (double& v : xy) v = data.U32("cHRM chromaticity") / 100000.0;
        chromaticities = xy;
      } else if (type == "sRGB") {
        srgb = true;
      } else if (type == "iCCP") {
        icc = true;
        // Name, NUL, compression method, then the deflated profile.
        const auto end = std::find(data_bytes.begin(), data_bytes.end(), std::uint8_t{0});
        const std::size_t name = static_cast<std::size_t>(end - data_bytes.begin());
        const bool named_srgb = IsSrgbProfile(data.Bytes(name, "iCCP profile name"));
        if (name + 2 < length) {
          data.Skip(2, "iCCP compression method");
          profile = InflateProfile(data.Bytes(data.Remaining(), "iCCP profile"), 16u << 20);
        }
        icc_srgb = named_srgb || IsSrgbProfile(profile);
      }
    }
  } catch (const EFieldPastEnd&) {
    // A cut file: what the chunks before the cut say stands.
  }
  if (srgb) {
    info.Srgb = true;
    return;
  }
  if (icc) {
    info.ForeignProfile = !icc_srgb;
    info.Profile = std::move(profile);
  } else if (gamma) {
    info.Gamma = gamma;
    info.Chromaticities = chromaticities;
  }
}

}  // namespace

extern const TPictureCodec kPngCodec = {
    .Name = "PNG",
    .Extension = "png",
    .Matches = MatchesPng,
    .Load = LoadPng,
    .ReadHeader = ReadPngHeader,
    .ReadInfo = ReadPngInfo,
    .PageCount = nullptr,
    .Save = SavePng,
    .WritePlate = WritePlatePng,
};

}  // namespace Detail

}  // namespace Tintsep
