// PNG: writing with a writer of our own over internal/Deflate.h that compresses slices of the image
// on several threads, each slice one IDAT chunk, the slices joined into one zlib stream.
// The slices, their order and their filtered rows depend on the image and the options alone, and
// zlib gives the same bytes for them every time. ISA-L does not quite: with several threads
// compressing at once, about one slice in a thousand (a fresh process; levels 1 and 2 both)
// comes out with other matches, inflating to the same rows, even for a slice compressed afresh
// by its own thread straight after; alone on one thread it has never differed. It is not ours:
// a bare ISA-L caller with the same pieces, private buffers, the level buffer and stream zeroed
// and a fresh init for every piece, does it too (about 1 in 5000 with 8 threads in each of 8
// processes); ISA-L's C code alone, built without its assembly, has not. Tests compare ISA-L's
// files by their pixels.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "Channels.h"
#include "Formats.h"
#include "Parallel.h"
#include "internal/Deflate.h"
#include "internal/Exif.h"
#include "internal/Png.h"
#include "internal/Support.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

namespace Detail {

namespace {

// Stores v with its most significant byte first, the order PNG wants for lengths, sizes and
// checksums, whatever the machine's own order: 300 becomes 00 00 01 2C.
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
  // The 12 extra bytes are the length, type and CRC fields, four each. The pointer is taken after
  // the resize, which may move the buffer.
  out.resize(at + 12 + size);
  std::uint8_t* p = out.data() + at;
  PutU32(p, static_cast<std::uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size) std::memcpy(p + 8, data, size);
  // The CRC covers the type and the data but not the length field, so it starts at p + 4 and runs
  // over size + 4 bytes.
  PutU32(p + 8 + size, Crc32(0, p + 4, size + 4));
}

// One image being written: its rows are cut into slices, each filtered and deflated on its own
// and written, in order, as one IDAT chunk.
struct TImageJob {
  const Vcl::TBitmap* Bitmap = nullptr;
  Vcl::TStream* Stream = nullptr;
  int Channels = 1;                   // 1: the plate's ink (byte 0 of each pixel); 3: RGB from BGR
  const TPlate16* Plate16 = nullptr;  // instead of Bitmap: a 16-bit plate
  TWriteInfo Info;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  // This and Slices are set by WriteImages, since they depend on the options; TSlicer needs both.
  std::uint32_t RowsPerSlice = 1;
  std::uint32_t Slices = 0;
  // Starts at 1, the Adler-32 of no bytes, so that combining the first slice into it gives that
  // slice's own checksum.
  uLong Checksum = 1;  // of the slices written so far
};

// Returns the bytes of one pixel of job's rows.
int PixelBytes(const TImageJob& job) { return job.Plate16 ? 2 : job.Channels; }

// Gathers row y of the image into out (Width x PixelBytes bytes, PNG order).
void GatherRow(const TImageJob& job, std::uint32_t y, std::uint8_t* out) {
  if (job.Plate16) {
    const std::uint16_t* src = job.Plate16->Row(y);
    for (std::uint32_t x = 0; x < job.Width; ++x) {
      // PNG stores 16-bit samples high byte first: 0x1234 is written as 12 34.
      out[2 * x] = static_cast<std::uint8_t>(src[x] >> 8);
      out[2 * x + 1] = static_cast<std::uint8_t>(src[x]);
    }
    return;
  }
  const std::uint8_t* src = job.Bitmap->GetScanline(static_cast<std::int32_t>(y));
  if (job.Channels == 1) {
    TakeInk(src, job.Width, out);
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
  // The image's top row has no row above, which PNG counts as zeros. Up then changes nothing, so
  // it becomes type 0, and Paeth then always predicts from the left, so it becomes type 1. The
  // bytes are the same and prev is not read.
  if (!prev && (filter == 2 || filter == 4)) filter = filter == 4 ? 1 : 0;
  out[0] = static_cast<std::uint8_t>(filter);
  std::uint8_t* o = out + 1;
  switch (filter) {
    case 0:
      std::memcpy(o, cur, n);
      break;
    case 1:
      for (std::size_t i = 0; i < static_cast<std::size_t>(bpp) && i < n; ++i) o[i] = cur[i];
      // The difference is taken from the unfiltered byte one pixel back, because a decoder adds to
      // bytes it has already restored. It wraps modulo 256: 3 - 250 is stored as 9.
      for (std::size_t i = bpp; i < n; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      break;
    case 4:
      // The first pixel has nothing to its left, so left and upper left count as zero and the
      // Paeth choice comes down to the byte above.
      for (std::size_t i = 0; i < static_cast<std::size_t>(bpp) && i < n; ++i) {
        o[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      }
      for (std::size_t i = bpp; i < n; ++i) {
        const int a = cur[i - bpp], b = prev[i], c = prev[i - bpp];
        // These are the distances of the estimate a + b - c from a, b and c. With a = 100, b =
        // 110, c = 102 the estimate is 108 and the distances are 8, 2 and 6, so b is used. Ties
        // must go to a, then b, then c, as a decoder repeats the same choice.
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

// Holds the deflater and row buffers that are reused from slice to slice. Slice changes them, so
// one object serves one thread at a time; WriteImages keeps one per thread.
class TSlicer {
 public:
  explicit TSlicer(const TPngOptions& options)
      : options_(options), deflater_({options.Deflate, options.Level, options.Strategy}) {}

  TSliceResult Slice(const TImageJob& job, std::uint32_t slice) {
    const std::size_t n = std::size_t{job.Width} * PixelBytes(job);
    const std::uint32_t y0 = slice * job.RowsPerSlice;
    const std::uint32_t y1 = std::min(job.Height, y0 + job.RowsPerSlice);
    cur_.resize(n);
    prev_.resize(n);
    // Each row takes one byte more than its pixels, for the filter type in front.
    filtered_.resize((n + 1) * (y1 - y0));
    // The slice's first row is still filtered against the row above it, which belongs to the slice
    // before. Reading that row again from the image lets slices be made in any order and still
    // decode as one continuous picture.
    if (y0 > 0) GatherRow(job, y0 - 1, prev_.data());
    for (std::uint32_t y = y0; y < y1; ++y) {
      GatherRow(job, y, cur_.data());
      FilterRow(options_, PixelBytes(job), cur_.data(), y > 0 ? prev_.data() : nullptr, n,
                filtered_.data() + (y - y0) * (n + 1));
      // The row just filtered becomes the row above for the next one, without a copy; the older
      // buffer is overwritten by the next GatherRow.
      std::swap(cur_, prev_);
    }
    TSliceResult result;
    result.Length = filtered_.size();
    // The zlib checksum is over the uncompressed stream, which here is the filtered rows with
    // their type bytes, not the pixels. Each slice starts afresh at 1, and WriteImages combines
    // the results.
    result.Adler = Adler32(1, filtered_.data(), filtered_.size());
    const bool first = slice == 0;
    const bool last = slice + 1 == job.Slices;
    const std::size_t bound = deflater_.Bound(filtered_.size());
    std::vector<std::uint8_t>& out = result.Chunk;
    // Room for the chunk's length and type (8), the zlib header (2), the largest deflated size and
    // the CRC (4); the surplus is cut off once the real size is known.
    out.resize(8 + 2 + bound + 4);
    std::size_t data = 8;
    if (first) {
      // Only the first slice carries the zlib header, as the stream has just one. Read as one
      // number the two bytes are 30721, a multiple of 31, which zlib checks.
      out[data++] = 0x78;  // deflate, 32 KiB window; fastest compression
      out[data++] = 0x01;
    }
    // The slices join into one zlib stream.
    const std::size_t size =
        (data - 8) + deflater_.Piece(filtered_.data(), filtered_.size(), last, out, data);
    // Here size counts the zlib header, if there is one, and the deflated bytes, but not the
    // chunk's own fields. The length can be filled in only now that Piece has returned.
    out.resize(8 + size + 4);
    PutU32(out.data(), static_cast<std::uint32_t>(size));
    std::memcpy(out.data() + 4, "IDAT", 4);
    PutU32(out.data() + 8 + size, Crc32(0, out.data() + 4, size + 4));
    return result;
  }

 private:
  TPngOptions options_;
  TDeflater deflater_;
  std::vector<std::uint8_t> cur_, prev_, filtered_;
};

// Builds what must stand before the image data: the signature, IHDR, and the resolution and
// orientation when they are given.
std::vector<std::uint8_t> Header(const TImageJob& job) {
  std::vector<std::uint8_t> out(std::begin(kPngSignature), std::end(kPngSignature));
  std::uint8_t ihdr[13] = {};
  PutU32(ihdr, job.Width);
  PutU32(ihdr + 4, job.Height);
  ihdr[8] = job.Plate16 ? 16 : 8;
  // A 16-bit plate keeps Channels at 1 and so is greyscale (0); three channels are truecolour (2).
  // The last three bytes stay zero: deflate, the standard filters, no interlacing.
  ihdr[9] = job.Channels == 1 ? 0 : 2;
  AppendChunk(out, "IHDR", ihdr, sizeof ihdr);
  if (job.Info.XDpi > 0 && job.Info.YDpi > 0) {
    std::uint8_t phys[9] = {};
    // Converts dots per inch to dots per metre, as an inch is 0.0254 m: 300 dpi gives 11811.02,
    // stored as 11811.
    PutU32(phys, static_cast<std::uint32_t>(std::lround(job.Info.XDpi / 0.0254)));
    PutU32(phys + 4, static_cast<std::uint32_t>(std::lround(job.Info.YDpi / 0.0254)));
    phys[8] = 1;  // the metre
    AppendChunk(out, "pHYs", phys, sizeof phys);
  }
  // Orientation 1 is upright, the same as having no tag, so only 2 to 8 get a chunk.
  if (job.Info.Orientation > 1 && job.Info.Orientation <= 8) {
    const std::vector<std::uint8_t> exif = ExifOrientationBlock(job.Info.Orientation);
    AppendChunk(out, "eXIf", exif.data(), exif.size());
  }
  return out;
}

// The zlib checksum goes into an IDAT chunk of its own. Decoders join the data of consecutive IDAT
// chunks, so the last slice can be compressed before the whole image's checksum is known.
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
    // Points into the jobs vector, which must not grow or move while tasks exist.
    TImageJob* Job;
    std::uint32_t Slice;
    std::pair<std::uint32_t, std::size_t> Adler;  // checksum and length of the slice's rows
  };
  std::vector<TTask> tasks;
  for (TImageJob& job : jobs) {
    const std::vector<std::uint8_t> header = Header(job);
    WriteAll(*job.Stream, header.data(), header.size());
    const std::size_t row = std::size_t{job.Width} * PixelBytes(job) + 1;
    // A slice has at least one row, even when a row is longer than SliceBytes, and at most the
    // whole image. Height must not be 0, as the clamp's upper bound would fall below its lower.
    // With SliceBytes 100000, rows of 3001 bytes and 100 rows, there are 33 rows per slice and 4
    // slices, the last holding one row.
    job.RowsPerSlice = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(options.SliceBytes / row, 1, job.Height));
    job.Slices = (job.Height + job.RowsPerSlice - 1) / job.RowsPerSlice;
    for (std::uint32_t s = 0; s < job.Slices; ++s) tasks.push_back({&job, s, {}});
  }
  // Band by band across the images, so that the first rows made are the first compressed.
  std::stable_sort(tasks.begin(), tasks.end(), [](const TTask& a, const TTask& b) {
    // Compares the first rows of the slices, in 64 bits so that the product cannot overflow.
    // Within an image these rise with the slice number, so its chunks stay in order; equal rows
    // keep the order of the images.
    return std::uint64_t{a.Slice} * a.Job->RowsPerSlice <
           std::uint64_t{b.Slice} * b.Job->RowsPerSlice;
  });
  std::vector<std::unique_ptr<TSlicer>> deflaters;
  RunInOrder(
      tasks.size(), threads, [&](std::size_t n) { deflaters.resize(n); },
      [&](std::size_t i, std::size_t thread) {
        // Each thread touches only its own slot and makes its slicer on first use, so the slots
        // need no lock.
        std::unique_ptr<TSlicer>& deflater = deflaters[thread];
        if (!deflater) deflater = std::make_unique<TSlicer>(options);
        if (options.Ready) {
          const TImageJob& job = *tasks[i].Job;
          // Counts rows from the top of the image, not of the slice: with 33 rows per slice and
          // 100 rows, slice 2 asks for 99 and slice 3 for 100. Ready has to answer before Slice
          // reads any of them.
          const std::uint32_t rows = std::min(job.Height, (tasks[i].Slice + 1) * job.RowsPerSlice);
          if (!options.Ready(rows)) {
            throw Vcl::EInvalidGraphicOperation("PNG: the plates were not made");
          }
        }
        TSliceResult result = deflater->Slice(*tasks[i].Job, tasks[i].Slice);
        tasks[i].Adler = {result.Adler, result.Length};
        return std::move(result.Chunk);
      },
      [&](std::size_t i, std::vector<std::uint8_t>& chunk) {
        TImageJob& job = *tasks[i].Job;
        // Combining depends on order and on the length of the appended part, so it belongs in this
        // step, which runs in task order, and not in the compressing one.
        job.Checksum = adler32_combine(job.Checksum, tasks[i].Adler.first,
                                       static_cast<z_off_t>(tasks[i].Adler.second));
        WriteAll(*job.Stream, chunk.data(), chunk.size());
        // The images' slices are interleaved, so each stream gets its trailer right after its own
        // last slice, perhaps while others are still being written.
        if (tasks[i].Slice + 1 == job.Slices) {
          const std::vector<std::uint8_t> trailer =
              Trailer(static_cast<std::uint32_t>(job.Checksum));
          WriteAll(*job.Stream, trailer.data(), trailer.size());
        }
      });
}

// Keeps pointers to bitmap and stream, so both must outlive the job.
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
    // All images pass this check before WriteImages puts a byte into any stream.
    CheckPlate(*image.Bitmap, "PNG");
    jobs.push_back(MakeJob(*image.Bitmap, *image.Stream, image.Channels, image.Info));
  }
  WriteImages(jobs, threads, options);
}

void SavePng(const Vcl::TBitmap& bitmap, Vcl::TStream& stream) {
  // GatherRow steps through three bytes a pixel for RGB, so other pixel formats are refused here.
  if (bitmap.GetPixelFormat() != Vcl::pf24bit) {
    throw Vcl::EInvalidGraphicOperation("PNG: only 24-bit bitmaps can be written");
  }
  WriteRgbPng(bitmap, stream, /*threads=*/1);
}

}  // namespace Detail

void WritePlatePng(const Vcl::TBitmap& plate, Vcl::TStream& stream, int threads,
                   const TWriteInfo& info, const TRowsReady& ready) {
  Detail::TPngOptions options;
  options.Ready = ready;
  Detail::WritePngImages({{&plate, &stream, 1, info}}, threads, options);
}

void WritePlatesPng(const std::array<const Vcl::TBitmap*, 4>& plates,
                    const std::array<Vcl::TStream*, 4>& streams, int threads,
                    const TWriteInfo& info, const TRowsReady& ready) {
  std::vector<Detail::TPngImage> images;
  images.reserve(4);
  // Plate i goes to stream i, and both pointers must be set, since they are dereferenced. The four
  // share info and one ready callback.
  for (int i = 0; i < 4; ++i) images.push_back({plates[i], streams[i], 1, info});
  Detail::TPngOptions options;
  options.Ready = ready;
  Detail::WritePngImages(images, threads, options);
}

void WriteRgbPng(const Vcl::TBitmap& bitmap, Vcl::TStream& stream, int threads,
                 const TWriteInfo& info) {
  Detail::WritePngImages({{&bitmap, &stream, 3, info}}, threads, {});
}

void WritePlatePng16(const TPlate16& plate, Vcl::TStream& stream, int threads,
                     const TWriteInfo& info) {
  // This path does not go through WritePngImages and its plate check, so it refuses an empty plate
  // itself; WriteImages needs at least one row.
  if (plate.Width == 0 || plate.Height == 0) {
    throw Vcl::EInvalidGraphicOperation("PNG: the plate is empty");
  }
  std::vector<Detail::TImageJob> jobs(1);
  Detail::TImageJob& job = jobs[0];
  job.Info = info;
  job.Plate16 = &plate;
  job.Stream = &stream;
  job.Width = plate.Width;
  job.Height = plate.Height;
  Detail::WriteImages(jobs, threads, {});
}

}  // namespace Tintsep
