// PNG: reading through libspng, row by row into the bitmap; writing with a PNG writer of our own
// over zlib that compresses slices of the image on several threads.

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "FormatSupport.h"
#include "Formats.h"
#include "Parallel.h"
#include "PngWriter.h"
#include "SysUtils.h"

namespace Tintsep {

namespace Detail {

namespace {

// ---- Reading ------------------------------------------------------------------------------------

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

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

int ReadCallback(spng_ctx*, void* user, void* destination, std::size_t length) {
  auto* reader = static_cast<TBufferedReader*>(user);
  return reader->Read(destination, length) == length ? 0 : SPNG_IO_EOF;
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

void LoadPngInto(Vcl::TStream& stream, Vcl::TBitmap& bitmap) {
  TBufferedReader reader(stream);
  TContext context;
  spng_ctx* ctx = context.Ctx;
  if (!ctx) throw Vcl::EOutOfResources("PNG: out of memory");
  // Text and other ancillary chunks are kept small; a damaged one is dropped, not fatal.
  spng_set_chunk_limits(ctx, /*chunk_size=*/1u << 24, /*cache_size=*/1u << 26);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // A fuzzer cannot mend a chunk's checksum after changing it: let it reach what follows.
  spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_USE);
#else
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
#endif
  spng_set_png_stream(ctx, ReadCallback, &reader);

  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx, &ihdr)) Fail(reader, e);
  CheckPictureSize("PNG", ihdr.width, ihdr.height);
  const std::uint32_t width = ihdr.width;
  const std::uint32_t height = ihdr.height;
  const bool interlaced = ihdr.interlace_method != 0;
  spng_trns trns{};
  // Asking for tRNS reads every chunk before the image data: the first place damage shows.
  const int trns_error = spng_get_trns(ctx, &trns);
  if (trns_error != 0 && trns_error != SPNG_ECHUNKAVAIL) Fail(reader, trns_error);
  const bool has_trns = trns_error == 0;

  TLoadNotes notes;
  notes.Reduced16 = ihdr.bit_depth == 16;
  TRowKind kind = TRowKind::Direct;
  int format = SPNG_FMT_PNG;
  int flags = 0;
  Vcl::TPixelFormat pixel_format = Vcl::pf8bit;
  std::vector<Vcl::TRGBQuad> table;

  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_INDEXED: {
      spng_plte plte{};
      if (int e = spng_get_plte(ctx, &plte)) Fail(reader, e);
      const int bits = ihdr.bit_depth == 2 ? 4 : ihdr.bit_depth;
      pixel_format = bits == 1 ? Vcl::pf1bit : bits == 4 ? Vcl::pf4bit : Vcl::pf8bit;
      kind = ihdr.bit_depth == 2 ? TRowKind::Palette2 : TRowKind::Direct;
      // Indices past the table's end show its first colour's neighbour: black, as a resize adds.
      table.assign(std::size_t{1} << bits, Vcl::TRGBQuad{});
      for (std::uint32_t i = 0; i < plte.n_entries && i < table.size(); ++i) {
        const unsigned a = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255u;
        notes.Transparency |= a != 255;
        table[i] = {OnWhite(plte.entries[i].blue, a), OnWhite(plte.entries[i].green, a),
                    OnWhite(plte.entries[i].red, a), 0};
      }
      break;
    }
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: {
      table = GreyTable();
      const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || has_trns;
      if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA) {
        // libspng converts only plain grey to grey and alpha; this one is stored so.
        kind = ihdr.bit_depth == 16 ? TRowKind::GreyAlpha16 : TRowKind::GreyAlpha8;
      } else if (ihdr.bit_depth == 16) {
        kind = TRowKind::GreyAlpha16;
        format = SPNG_FMT_GA16;
        flags = SPNG_DECODE_TRNS;
      } else if (alpha) {
        kind = TRowKind::GreyAlpha8;
        format = SPNG_FMT_GA8;
        flags = SPNG_DECODE_TRNS;
      } else {
        format = SPNG_FMT_G8;
      }
      break;
    }
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      pixel_format = Vcl::pf24bit;
      if (ihdr.bit_depth == 16) {
        kind = TRowKind::Rgba16;
        format = SPNG_FMT_RGBA16;
        flags = SPNG_DECODE_TRNS;
      } else if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns) {
        kind = TRowKind::Rgba8;
        format = SPNG_FMT_RGBA8;
        flags = SPNG_DECODE_TRNS;
      } else {
        kind = TRowKind::Rgb8;
        format = SPNG_FMT_RGB8;
      }
      break;
    default:
      throw Vcl::EInvalidGraphic("PNG: colour type " + std::to_string(ihdr.color_type) +
                                 " is not valid");
  }

  std::size_t image_size = 0;
  if (int e = spng_decoded_image_size(ctx, format, &image_size)) Fail(reader, e);
  const std::size_t row_size = image_size / height;
  if (int e = spng_decode_image(ctx, nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE)) {
    Fail(reader, e);
  }

  bitmap.SetPixelFormat(pixel_format);
  bitmap.SetSizeForReader(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  if (!table.empty()) bitmap.SetPalette(table);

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
      notes.Transparency |= ConvertRow(kind, out, line, width, pass ? kPassStart[info.pass] : 0,
                                       pass ? kPassStep[info.pass] : 1);
    }
  } while (e == 0);
  if (e != SPNG_EOI) Fail(reader, e);
  // The checksum of the last image data and the chunks after it are only read here.
  if (int e2 = spng_decode_chunks(ctx)) Fail(reader, e2);
  notes.Report();
}

}  // namespace

bool ReadPngHeader(Vcl::TStream& stream, TPictureHeader& header) {
  TBufferedReader reader(stream, /*block=*/4096);
  TContext context;
  if (!context.Ctx) return false;
  spng_set_png_stream(context.Ctx, ReadCallback, &reader);
  spng_ihdr ihdr{};
  if (spng_get_ihdr(context.Ctx, &ihdr) != 0) return false;
  header.Width = ihdr.width;
  header.Height = ihdr.height;
  // Two scanlines inside libspng and one row here, of at most 8 bytes a pixel.
  header.ReaderBytes = 3 * 8 * std::uint64_t{ihdr.width};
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

}  // namespace

Vcl::TPictureFormat PngFormat() {
  return {"PNG", "png", MatchesPng, LoadPng, [](const Vcl::TBitmap& bitmap, Vcl::TStream& stream) {
            if (bitmap.GetPixelFormat() != Vcl::pf24bit) {
              throw Vcl::EInvalidGraphicOperation("PNG: only 24-bit bitmaps can be written");
            }
            WriteRgbPng(bitmap, stream, /*threads=*/1);
          }};
}

// ---- Writing ------------------------------------------------------------------------------------

namespace {

void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Appends a whole chunk (length, type, data, CRC) to out.
void AppendChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data,
                 std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + 12 + size);
  std::uint8_t* p = out.data() + at;
  PutU32(p, static_cast<std::uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size) std::memcpy(p + 8, data, size);
  PutU32(p + 8 + size,
         static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), p + 4, size + 4)));
}

// One image being written: its rows are cut into slices, each filtered and deflated on its own
// and written, in order, as one IDAT chunk.
struct TImageJob {
  const Vcl::TBitmap* Bitmap = nullptr;
  Vcl::TStream* Stream = nullptr;
  int Channels = 1;  // 1: the plate's ink (byte 0 of each pixel); 3: RGB from BGR
  TWriteInfo Info;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t RowsPerSlice = 1;
  std::uint32_t Slices = 0;
  uLong Checksum = 1;  // of the slices written so far
};

// Gathers row y of the image into out (Width x Channels bytes, PNG order).
void GatherRow(const TImageJob& job, std::uint32_t y, std::uint8_t* out) {
  const std::uint8_t* src = job.Bitmap->GetScanline(static_cast<std::int32_t>(y));
  if (job.Channels == 1) {
    for (std::uint32_t x = 0; x < job.Width; ++x) out[x] = src[3 * x];
  } else {
    for (std::uint32_t x = 0; x < job.Width; ++x) {
      out[3 * x] = src[3 * x + 2];
      out[3 * x + 1] = src[3 * x + 1];
      out[3 * x + 2] = src[3 * x];
    }
  }
}

// Filters a row: out[0] is the filter type, then the filtered bytes.
void FilterRow(const TPngOptions& options, int bpp, const std::uint8_t* cur,
               const std::uint8_t* prev, std::size_t n, std::uint8_t* out) {
  int filter = options.Filter;
  if (!prev && (filter == 2 || filter == 4)) filter = filter == 4 ? 1 : 0;
  out[0] = static_cast<std::uint8_t>(filter);
  std::uint8_t* o = out + 1;
  switch (filter) {
    case 0:
      std::memcpy(o, cur, n);
      break;
    case 1:
      for (std::size_t i = 0; i < static_cast<std::size_t>(bpp) && i < n; ++i) o[i] = cur[i];
      for (std::size_t i = bpp; i < n; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      break;
    case 4:
      for (std::size_t i = 0; i < static_cast<std::size_t>(bpp) && i < n; ++i) {
        o[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      }
      for (std::size_t i = bpp; i < n; ++i) {
        const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        o[i] = static_cast<std::uint8_t>(cur[i] - p);
      }
      break;
    default:
      throw Vcl::EInvalidGraphicOperation("PNG: unknown filter");
  }
}

// Deflates one slice of job into a finished IDAT chunk; returns the chunk, the slice's Adler-32
// and its length before compression.
struct TSliceResult {
  std::vector<std::uint8_t> Chunk;
  std::uint32_t Adler = 1;
  std::size_t Length = 0;
};

class TDeflater {
 public:
  explicit TDeflater(const TPngOptions& options) : options_(options) {
    if (deflateInit2(&z_, options.Level, Z_DEFLATED, -15, 8, options.Strategy) != Z_OK) {
      throw Vcl::EOutOfResources("PNG: cannot start the compressor");
    }
  }
  ~TDeflater() { deflateEnd(&z_); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  TSliceResult Slice(const TImageJob& job, std::uint32_t slice) {
    const std::size_t n = std::size_t{job.Width} * job.Channels;
    const std::uint32_t y0 = slice * job.RowsPerSlice;
    const std::uint32_t y1 = std::min(job.Height, y0 + job.RowsPerSlice);
    cur_.resize(n);
    prev_.resize(n);
    filtered_.resize((n + 1) * (y1 - y0));
    if (y0 > 0) GatherRow(job, y0 - 1, prev_.data());
    for (std::uint32_t y = y0; y < y1; ++y) {
      GatherRow(job, y, cur_.data());
      FilterRow(options_, job.Channels, cur_.data(), y > 0 ? prev_.data() : nullptr, n,
                filtered_.data() + (y - y0) * (n + 1));
      std::swap(cur_, prev_);
    }
    TSliceResult result;
    result.Length = filtered_.size();
    result.Adler = static_cast<std::uint32_t>(
        adler32_z(adler32_z(0, nullptr, 0), filtered_.data(), filtered_.size()));
    const bool first = slice == 0;
    const bool last = slice + 1 == job.Slices;
    const std::size_t bound = deflateBound(&z_, filtered_.size()) + 16;
    std::vector<std::uint8_t>& out = result.Chunk;
    out.resize(8 + 2 + bound + 4);
    std::size_t data = 8;
    if (first) {
      out[data++] = 0x78;  // deflate, 32 KiB window; fastest compression
      out[data++] = 0x01;
    }
    deflateReset(&z_);
    z_.next_in = filtered_.data();
    z_.avail_in = static_cast<uInt>(filtered_.size());
    z_.next_out = out.data() + data;
    z_.avail_out = static_cast<uInt>(out.size() - data - 4);
    // Every slice but the last ends on a byte boundary without closing the stream, so that the
    // slices join into one zlib stream.
    const int r = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (r != (last ? Z_STREAM_END : Z_OK) || z_.avail_in != 0) {
      throw Vcl::EOutOfResources("PNG: the compressor failed");
    }
    const std::size_t size = static_cast<std::size_t>(z_.next_out - out.data()) - 8;
    out.resize(8 + size + 4);
    PutU32(out.data(), static_cast<std::uint32_t>(size));
    std::memcpy(out.data() + 4, "IDAT", 4);
    PutU32(out.data() + 8 + size,
           static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), out.data() + 4, size + 4)));
    return result;
  }

 private:
  TPngOptions options_;
  z_stream z_{};
  std::vector<std::uint8_t> cur_, prev_, filtered_;
};

std::vector<std::uint8_t> Header(const TImageJob& job) {
  std::vector<std::uint8_t> out(kSignature, kSignature + 8);
  std::uint8_t ihdr[13] = {};
  PutU32(ihdr, job.Width);
  PutU32(ihdr + 4, job.Height);
  ihdr[8] = 8;
  ihdr[9] = job.Channels == 1 ? 0 : 2;
  AppendChunk(out, "IHDR", ihdr, sizeof ihdr);
  if (job.Info.XDpi > 0 && job.Info.YDpi > 0) {
    std::uint8_t phys[9] = {};
    PutU32(phys, static_cast<std::uint32_t>(job.Info.XDpi / 0.0254 + 0.5));
    PutU32(phys + 4, static_cast<std::uint32_t>(job.Info.YDpi / 0.0254 + 0.5));
    phys[8] = 1;  // the metre
    AppendChunk(out, "pHYs", phys, sizeof phys);
  }
  if (job.Info.Orientation > 1 && job.Info.Orientation <= 8) {
    const std::vector<std::uint8_t> exif = ExifOrientationBlock(job.Info.Orientation);
    AppendChunk(out, "eXIf", exif.data(), exif.size());
  }
  return out;
}

std::vector<std::uint8_t> Trailer(std::uint32_t adler) {
  std::vector<std::uint8_t> out;
  std::uint8_t sum[4];
  PutU32(sum, adler);
  AppendChunk(out, "IDAT", sum, 4);
  AppendChunk(out, "IEND", nullptr, 0);
  return out;
}

// Writes the images with up to threads threads: every slice of every image is one task, taken
// in order, and the finished slices are written in that order, a few at most waiting.
void WriteImages(std::vector<TImageJob>& jobs, int threads, const TPngOptions& options) {
  struct TTask {
    TImageJob* Job;
    std::uint32_t Slice;
    std::pair<std::uint32_t, std::size_t> Adler;  // checksum and length of the slice's rows
  };
  std::vector<TTask> tasks;
  for (TImageJob& job : jobs) {
    const std::vector<std::uint8_t> header = Header(job);
    WriteAll(*job.Stream, header.data(), header.size());
    const std::size_t row = std::size_t{job.Width} * job.Channels + 1;
    job.RowsPerSlice = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(options.SliceBytes / row, 1, job.Height));
    job.Slices = (job.Height + job.RowsPerSlice - 1) / job.RowsPerSlice;
    for (std::uint32_t s = 0; s < job.Slices; ++s) tasks.push_back({&job, s, {}});
  }
  std::vector<std::unique_ptr<TDeflater>> deflaters;
  RunInOrder(
      tasks.size(), threads, [&](std::size_t n) { deflaters.resize(n); },
      [&](std::size_t i, std::size_t thread) {
        std::unique_ptr<TDeflater>& deflater = deflaters[thread];
        if (!deflater) deflater = std::make_unique<TDeflater>(options);
        TSliceResult result = deflater->Slice(*tasks[i].Job, tasks[i].Slice);
        tasks[i].Adler = {result.Adler, result.Length};
        return std::move(result.Chunk);
      },
      [&](std::size_t i, std::vector<std::uint8_t>& chunk) {
        TImageJob& job = *tasks[i].Job;
        job.Checksum = adler32_combine(job.Checksum, tasks[i].Adler.first,
                                       static_cast<z_off_t>(tasks[i].Adler.second));
        WriteAll(*job.Stream, chunk.data(), chunk.size());
        if (tasks[i].Slice + 1 == job.Slices) {
          const std::vector<std::uint8_t> trailer = Trailer(static_cast<std::uint32_t>(job.Checksum));
          WriteAll(*job.Stream, trailer.data(), trailer.size());
        }
      });
}

TImageJob MakeJob(const Vcl::TBitmap& bitmap, Vcl::TStream& stream, int channels,
                  const TWriteInfo& info) {
  TImageJob job;
  job.Info = info;
  job.Bitmap = &bitmap;
  job.Stream = &stream;
  job.Channels = channels;
  job.Width = static_cast<std::uint32_t>(bitmap.GetWidth());
  job.Height = static_cast<std::uint32_t>(bitmap.GetHeight());
  return job;
}

}  // namespace

void WritePngImages(const std::vector<TPngImage>& images, int threads, const TPngOptions& options) {
  std::vector<TImageJob> jobs;
  for (const TPngImage& image : images) {
    CheckPlate(*image.Bitmap, "PNG");
    jobs.push_back(MakeJob(*image.Bitmap, *image.Stream, image.Channels, image.Info));
  }
  WriteImages(jobs, threads, options);
}

}  // namespace Detail

void WritePlatePng(const Vcl::TBitmap& plate, Vcl::TStream& stream, int threads,
                   const TWriteInfo& info) {
  Detail::WritePngImages({{&plate, &stream, 1, info}}, threads, {});
}

void WritePlatesPng(const std::array<const Vcl::TBitmap*, 4>& plates,
                    const std::array<Vcl::TStream*, 4>& streams, int threads,
                    const TWriteInfo& info) {
  std::vector<Detail::TPngImage> images;
  for (int i = 0; i < 4; ++i) images.push_back({plates[i], streams[i], 1, info});
  Detail::WritePngImages(images, threads, {});
}

void WriteRgbPng(const Vcl::TBitmap& bitmap, Vcl::TStream& stream, int threads,
                 const TWriteInfo& info) {
  Detail::WritePngImages({{&bitmap, &stream, 3, info}}, threads, {});
}

}  // namespace Tintsep
