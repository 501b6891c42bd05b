// PNG: reading through libspng, row by row into the bitmap, or for the common big pictures the
// image data inflated as it is read and unfiltered on another thread; and the metadata, from the
// chunks read by hand.

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "Formats.h"
#include "Parallel.h"
#include "internal/ByteCursor.h"
#include "internal/Codec.h"
#include "internal/Deflate.h"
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

// Follows the chunks as libspng reads them, so that a failure can name the chunk it was in.
struct TChunkWalk {
  std::uint64_t Skip = 8;  // bytes before the next chunk's header; the signature first
  std::uint8_t Header[8] = {};
  std::size_t Have = 0;
  std::string_view Type;  // of the chunk being read, "" before the first
  std::uint32_t Length = 0;

  void Feed(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      if (Skip > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(Skip, n));
        Skip -= k;
        p += k;
        n -= k;
        continue;
      }
      const std::size_t k = std::min(sizeof Header - Have, n);
      std::memcpy(Header + Have, p, k);
      Have += k;
      p += k;
      n -= k;
      if (Have < sizeof Header) break;
      Have = 0;
      Length = std::uint32_t{Header[0]} << 24 | std::uint32_t{Header[1]} << 16 |
               std::uint32_t{Header[2]} << 8 | Header[3];
      Type = std::string_view(reinterpret_cast<const char*>(Header + 4), 4);
      Skip = std::uint64_t{Length} + 4;  // the data and its checksum
    }
  }
};

struct TSource {
  explicit TSource(TBufferedReader& reader) : Reader(reader) {}
  TBufferedReader& Reader;
  TChunkWalk Walk;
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
  source->Walk.Feed(out, done);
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

// The same, naming the colour profile where it is what crosses the limit: libspng inflates the
// iCCP chunk and counts the profile against the size limit of a chunk.
[[noreturn]] void Fail(const TSource& source, int error) {
  if (error == SPNG_ECHUNK_LIMITS && source.Walk.Type == "iCCP" &&
      source.Walk.Length <= (1u << 24)) {
    source.Reader.RaiseStreamError();
    throw Vcl::EInvalidGraphic(
        "PNG: the colour profile (iCCP) inflates to over the size limit of 16 MiB");
  }
  Fail(source.Reader, error);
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
THead ReadHead(spng_ctx* ctx, const TSource& source) {
  THead head;
  spng_ihdr& ihdr = head.Ihdr;
  if (int e = spng_get_ihdr(ctx, &ihdr)) Fail(source, e);
  CheckPictureSize("PNG", ihdr.width, ihdr.height);
  spng_trns trns{};
  // Asking for tRNS reads every chunk before the image data: the first place damage shows.
  const int trns_error = spng_get_trns(ctx, &trns);
  if (trns_error != 0 && trns_error != SPNG_ECHUNKAVAIL) Fail(source, trns_error);
  const bool has_trns = trns_error == 0;

  head.Notes.Reduced16 = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_INDEXED: {
      spng_plte plte{};
      if (int e = spng_get_plte(ctx, &plte)) Fail(source, e);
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

void PrepareBitmap(const THead& head, Vcl::TBitmap& bitmap, bool populate = false) {
  bitmap.SetPixelFormat(head.PixelFormat);
  const auto width = static_cast<std::int32_t>(head.Ihdr.width);
  const auto height = static_cast<std::int32_t>(head.Ihdr.height);
  if (populate) {
    bitmap.SetSize(width, height);
  } else {
    bitmap.SetSizeForReader(width, height);
  }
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

// ---- The streaming route ------------------------------------------------------------------------
//
// 8-bit pictures that are neither interlaced nor transparent (RGB, grey, 8-bit palette) are most
// of the big ones, and zlib's inflate is most of libspng's time on them. For those the image data
// is inflated here chunk by chunk as it is read (ISA-L where the build has it), into a ring of
// bands of filtered rows, and another thread unfilters each band into the bitmap behind the
// inflate. This route only ever succeeds where libspng would, with the same pixels: it is at
// least as strict (every chunk checksum, the zlib header and Adler-32, exactly the image's length,
// every filter type); wherever it stops, the stream is taken back to where the picture began and
// libspng reads it afresh, so that every refusal and every message is libspng's own. The chunks
// after the image data are checked by libspng as well, given the chunks before it (with a 1 x 1
// header) and a 1 x 1 image.
//
// Seconds to read (bench_png_read, warm, median of 5 rounds of one read each, 15 cores; the
// machine shared with other work, so 10 % either way):
//                                    libspng  gathered, libdeflate  streaming  inflate alone
//   8192 x 8192 noisy RGB, 130 MB     1.71 s   1.54 s                0.64 s     0.52 s
//   the same on 2 cores               1.60 s   1.54 s                0.64 s     0.55 s
//   PngSuite's 161 good files         0.007 s  0.014 s               0.023 s    0.002 s
// The unfiltering (0.21 s of the big picture's) never holds the inflate up; what the inflate
// thread spends beyond the inflate alone is the bitmap's faults (0.04 s), the copy out of the
// stream and the checksums. Small images lose (a second libspng context, a thread): they keep
// libspng, below kPngWholeStreamFrom.
// Memory: the ring of bands (kRingBands of about kBandBytes each), beside the bitmap.

constexpr std::size_t kBandBytes = std::size_t{128} << 10;
constexpr std::size_t kRingBands = 8;

// Returns the inflated size of an image the streaming route can take (8 bits, not interlaced,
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

// Rows of a band: about kBandBytes, at least one row.
std::size_t BandRows(std::size_t row_bytes) {
  return std::max<std::size_t>(1, kBandBytes / row_bytes);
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

// Checks the chunks after the image data through libspng: given the chunks before it with a 1 x 1
// header and a 1 x 1 image in their place, then the chunk after it and the rest of the stream.
void CheckTrailingChunks(TBufferedReader& reader, const std::vector<std::uint8_t>& record,
                         const std::uint8_t* next, unsigned channels) {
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
  source.Replay = {{head.data(), head.size()}, {idat, size + 12}, {next, 8}};
  TContext context;
  if (!context.Ctx) throw Vcl::EOutOfResources("PNG: out of memory");
  SetUp(context.Ctx, source);
  std::uint8_t pixel[8];
  if (int e = spng_decode_image(context.Ctx, pixel, sizeof pixel, SPNG_FMT_PNG, 0)) Fail(reader, e);
  if (int e = spng_decode_chunks(context.Ctx)) Fail(reader, e);
}

// The ring of bands between the inflate and the thread that unfilters them into the bitmap, in
// order, since every row's filter may read the row above. Where no thread can be had, the inflate
// unfilters each band itself as it hands it over.
class TUnfilterRing {
 public:
  TUnfilterRing(std::size_t width, std::size_t bpp, std::size_t height, std::uint8_t* line0,
                std::ptrdiff_t step)
      : width_(width),
        bpp_(bpp),
        row_(width * bpp + 1),
        height_(height),
        band_rows_(BandRows(row_)),
        bands_((height + band_rows_ - 1) / band_rows_),
        ring_(std::min(kRingBands, bands_) * band_rows_ * row_),
        line0_(line0),
        step_(step),
        thread_(TryStartThread([this] { Run(); })) {}
  TUnfilterRing(const TUnfilterRing&) = delete;
  TUnfilterRing& operator=(const TUnfilterRing&) = delete;
  ~TUnfilterRing() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::size_t Bands() const { return bands_; }
  // The bytes of band b (its rows, each with its filter type byte).
  std::size_t BandBytes(std::size_t b) const {
    return (std::min(height_, (b + 1) * band_rows_) - b * band_rows_) * row_;
  }
  // Waits until band b's place in the ring is free and returns it; null once the unfiltering
  // has stopped on a bad filter type.
  std::uint8_t* Acquire(std::size_t b) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [&] { return bad_ || b < unfiltered_ + ring_.size() / (band_rows_ * row_); });
    if (bad_) return nullptr;
    return ring_.data() + b % (ring_.size() / (band_rows_ * row_)) * band_rows_ * row_;
  }
  // Hands the band acquired last to the unfiltering: done here when no thread could be had.
  void Publish() {
    std::size_t b = 0;
    {
      const std::lock_guard lock(mutex_);
      b = inflated_++;
    }
    if (!thread_.joinable()) {
      Unfiltered(UnfilterBand(b));
      return;
    }
    changed_.notify_all();
  }
  // Waits for every band to be unfiltered; false when a row's filter type was not valid.
  bool Finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return bad_ || unfiltered_ == bands_; });
    return !bad_;
  }

 private:
  void Run() {
    for (std::size_t b = 0; b < bands_; ++b) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || inflated_ > b; });
        if (stop_) return;
      }
      const bool good = UnfilterBand(b);
      Unfiltered(good);
      if (!good) return;
    }
  }

  // Unfilters band b into the bitmap; false at a row whose filter type is not valid.
  bool UnfilterBand(std::size_t b) {
    const std::size_t slots = ring_.size() / (band_rows_ * row_);
    const std::uint8_t* band = ring_.data() + b % slots * band_rows_ * row_;
    const std::size_t first = b * band_rows_, end = std::min(height_, first + band_rows_);
    for (std::size_t y = first; y < end; ++y) {
      const std::uint8_t* row = band + (y - first) * row_;
      std::uint8_t* line = line0_ + static_cast<std::ptrdiff_t>(y) * step_;
      if (row[0] > 4) return false;
      Unfilter(bpp_, row + 1, y ? line - step_ : nullptr, line, width_, row[0]);
    }
    return true;
  }

  void Unfiltered(bool good) {
    {
      const std::lock_guard lock(mutex_);
      bad_ = !good;
      ++unfiltered_;
    }
    changed_.notify_all();
  }

  const std::size_t width_, bpp_, row_, height_, band_rows_, bands_;
  std::vector<std::uint8_t> ring_;
  std::uint8_t* const line0_;
  const std::ptrdiff_t step_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t inflated_ = 0, unfiltered_ = 0;
  bool stop_ = false, bad_ = false;
  std::thread thread_;
};

// Reads the image data chunks that follow the first one's length and type (the record's last 8
// bytes) and inflates them into the ring as they arrive, checking each checksum; false where
// libspng must take over. On success next holds the length and type of the chunk after them.
bool InflateChunks(TBufferedReader& reader, const std::vector<std::uint8_t>& record,
                   TUnfilterRing& ring, std::uint8_t (&next)[8]) {
  if (record.size() < 8) return false;
  Vcl::TByteCursor first{std::span<const std::uint8_t>(record).last(8), "PNG",
                         Vcl::TByteOrder::Big};
  std::uint32_t length = first.U32("chunk length");
  if (first.Text(4, "chunk type") != "IDAT") return false;
  TInflater inflater;
  TInflater::TStatus status = TInflater::TStatus::More;
  std::size_t band = 0, filled = 0;
  std::uint8_t* out = ring.Acquire(0);
  const std::uint32_t idat_crc = Crc32(0, reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
  for (;;) {
    if (length > 0x7FFFFFFFu) return false;
    std::uint32_t crc = idat_crc;
    for (std::size_t left = length; left > 0;) {
      const auto [in, n] = reader.Next(left);
      if (n == 0) {
        reader.RaiseStreamError();
        return false;
      }
      left -= n;
      crc = Crc32(crc, in, n);
      if (status == TInflater::TStatus::End) continue;  // what follows the stream is ignored
      inflater.Input(in, n);
      for (;;) {
        if (band == ring.Bands()) {
          // Every row is in: the stream may only end, with no more bytes.
          std::uint8_t extra[64];
          std::size_t more = 0;
          status = inflater.Inflate(extra, sizeof extra, more);
          if (more > 0 || status == TInflater::TStatus::Error) return false;
          if (status == TInflater::TStatus::End || inflater.InputLeft() == 0) break;
          continue;
        }
        const std::size_t size = ring.BandBytes(band);
        status = inflater.Inflate(out + filled, size - filled, filled);
        if (status == TInflater::TStatus::Error) return false;
        if (filled == size) {
          ring.Publish();
          filled = 0;
          if (++band < ring.Bands() && !(out = ring.Acquire(band))) return false;
          continue;
        }
        // Short of a full band, the stream has either ended too soon or taken all its input.
        if (status == TInflater::TStatus::End) return false;
        if (inflater.InputLeft() == 0) break;
      }
    }
    std::uint8_t tail[12];
    if (reader.Read(tail, sizeof tail) != sizeof tail) {
      reader.RaiseStreamError();
      return false;
    }
    Vcl::TByteCursor cursor(tail, "PNG", Vcl::TByteOrder::Big);
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (cursor.U32("IDAT checksum") != crc) return false;
#else
    (void)crc;
    cursor.Skip(4, "IDAT checksum");
#endif
    length = cursor.U32("chunk length");
    if (cursor.Text(4, "chunk type") != "IDAT") {
      std::memcpy(next, tail + 4, sizeof next);
      return status == TInflater::TStatus::End && band == ring.Bands();
    }
  }
}

// Decodes the image data and the chunks after it the streaming way; false where libspng must
// take over from the start of the stream.
bool DecodeStreaming(TBufferedReader& reader, const std::vector<std::uint8_t>& record, THead& head,
                     Vcl::TBitmap& bitmap) {
  const std::size_t width = head.Ihdr.width;
  const std::size_t height = head.Ihdr.height;
  const std::size_t bpp = head.Kind == TRowKind::Rgb8 ? 3 : 1;
  // Faulted in at once on several threads, rather than page by page behind the unfiltering.
  PrepareBitmap(head, bitmap, /*populate=*/true);
  std::uint8_t* line0 = bitmap.GetScanline(0);
  const std::ptrdiff_t step = height > 1 ? bitmap.GetScanline(1) - line0 : 0;
  std::uint8_t next[8];
  {
    TUnfilterRing ring(width, bpp, height, line0, step);
    if (!InflateChunks(reader, record, ring, next) || !ring.Finish()) return false;
  }
  CheckTrailingChunks(reader, record, next, static_cast<unsigned>(bpp));
  return true;
}

void LoadPngInto(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  // Where the picture begins, for libspng to read it afresh where the streaming route stops.
  std::optional<std::int64_t> start;
  try {
    start = stream.GetPosition();
  } catch (const Vcl::Exception&) {
  }
  {
    TBufferedReader reader(stream);
    std::vector<std::uint8_t> record;
    TSource source{reader};
    source.Record = &record;
    TContext context;
    if (!context.Ctx) throw Vcl::EOutOfResources("PNG: out of memory");
    SetUp(context.Ctx, source);
    THead head = ReadHead(context.Ctx, source);
    const bool streaming = start && !source.RecordFull && TakesWholeStream(head.Ihdr) &&
                           (head.Kind == TRowKind::Rgb8 || head.Kind == TRowKind::Direct);
    source.Record = nullptr;
    if (!streaming) {
      DecodeRows(context.Ctx, head, reader, bitmap);
      head.Notes.Report();
      return;
    }
    if (DecodeStreaming(reader, record, head, bitmap)) {
      head.Notes.Report();
      return;
    }
  }
  stream.SetPosition(*start);
  TBufferedReader reader(stream);
  TSource source{reader};
  TContext context;
  if (!context.Ctx) throw Vcl::EOutOfResources("PNG: out of memory");
  SetUp(context.Ctx, source);
  THead head = ReadHead(context.Ctx, source);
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
    // The streaming route's ring of bands of filtered rows.
    const std::uint64_t row =
        std::uint64_t{ihdr.width} * (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 1) + 1;
    const std::uint64_t band = std::max<std::uint64_t>(1, kBandBytes / row) * row;
    header.ReaderBytes += std::min<std::uint64_t>(kRingBands * band, row * ihdr.height);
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

// The most an iCCP profile may inflate to, as libspng allows a chunk.
constexpr std::size_t kProfileLimit = std::size_t{1} << 24;

// Inflates an iCCP chunk's zlib stream into out, up to kProfileLimit bytes; returns what keeps it
// from being the whole profile, "" when nothing does.
std::string InflateProfile(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw Vcl::EOutOfResources("PNG: out of memory");
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  std::uint8_t block[1 << 14];
  int status = Z_OK;
  while (status == Z_OK && out.size() < kProfileLimit) {
    z.next_out = block;
    z.avail_out = sizeof block;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), block, block + (sizeof block - z.avail_out));
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // the stream is cut
  }
  inflateEnd(&z);
  if (status == Z_STREAM_END) return "";
  if (status == Z_OK && out.size() >= kProfileLimit)
    return "the iCCP profile inflates to over the size limit of 16 MiB";
  return "the iCCP chunk does not inflate";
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
  std::string damage;
  // A chunk's length is checked against what the file holds before it is read, so that a cut
  // file costs no more than it holds.
  const std::int64_t size = stream.GetSize();
  try {
    for (int chunks = 0; chunks < 100000; ++chunks) {
      const std::vector<std::uint8_t> head_bytes = ReadUpTo(stream, 8);
      Vcl::TByteCursor head(head_bytes, "PNG", Vcl::TByteOrder::Big);
      const std::uint32_t length = head.U32("chunk length");
      const std::string_view type = head.Text(4, "chunk type");
      if (type == "IEND" || (size >= 0 && length > size - stream.GetPosition())) break;
      const bool wanted = type == "pHYs" || type == "eXIf" || type == "gAMA" || type == "sRGB" ||
                          type == "iCCP" || type == "cHRM";
      if (!wanted || length > (64u << 20)) {
        stream.Seek(std::int64_t{length} + 4, Vcl::TSeekOrigin::soCurrent);
        continue;
      }
      const std::vector<std::uint8_t> data_bytes = ReadUpTo(stream, length);
      Vcl::TByteCursor data(data_bytes, "PNG", Vcl::TByteOrder::Big);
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
        profile.clear();
        damage = "the iCCP chunk holds no profile";
        if (name + 2 < length) {
          data.Skip(2, "iCCP compression method");
          damage = InflateProfile(data.Bytes(data.Remaining(), "iCCP profile"), profile);
        }
        icc_srgb = named_srgb || IsSrgbProfile(profile);
      }
    }
  } catch (const Vcl::EFieldPastEnd&) {
    // A cut file: what the chunks before the cut say stands.
  }
  if (srgb) {
    info.Srgb = true;
    return;
  }
  if (icc) {
    info.ForeignProfile = !icc_srgb;
    if (damage.empty()) {
      info.Profile = std::move(profile);
    } else {
      info.ProfileDamage = std::move(damage);
    }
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
