// TIFF: writing plates and CMYK TIFFs through libtiff, the strips compressed on several threads
// through the deflate facade and written raw in order.

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Channels.h"
#include "Formats.h"
#include "Parallel.h"
#include "internal/Support.h"
#include "internal/Tiff.h"
#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

namespace {

// Applies the horizontal predictor to rows of row_bytes, channels samples per pixel (of 16 bits,
// in this machine's order, when wide).
void Predict(std::vector<std::uint8_t>& rows, std::size_t row_bytes, int channels, bool wide) {
  // The predictor starts afresh in each row, so no row depends on the one above it. The size of
  // rows must be a multiple of row_bytes, or the last pass would run past the buffer.
  for (std::size_t at = 0; at < rows.size(); at += row_bytes) {
    std::uint8_t* row = rows.data() + at;
    if (wide) {
      // The predictor works on samples, not bytes.
      for (std::size_t i = row_bytes / 2; i-- > static_cast<std::size_t>(channels);) {
        std::uint16_t v, before;
        std::memcpy(&v, row + 2 * i, 2);
        std::memcpy(&before, row + 2 * (i - static_cast<std::size_t>(channels)), 2);
        // The difference wraps modulo 65536: 5 after 10 becomes 65531, and a reader adding it back
        // to 10 gets 5 again.
        v = static_cast<std::uint16_t>(v - before);
        std::memcpy(row + 2 * i, &v, 2);
      }
      continue;
    }
    // Goes from right to left because the subtraction is in place: the sample one pixel to the
    // left must still hold its original value. With one channel 10 12 15 becomes 10 2 3. The first
    // pixel stays as it is, and a row one pixel wide is left unchanged.
    for (std::size_t i = row_bytes; i-- > static_cast<std::size_t>(channels);) {
      row[i] = static_cast<std::uint8_t>(row[i] - row[i - channels]);
    }
  }
}

// Writes rows of channels samples per pixel, of bits 8 or 16 (in this machine's order, which
// libtiff writes files in); fill(y, row) makes row y. Strips are compressed on up to threads
// threads and written in order by the calling thread.
template <typename Fill>
void WriteTiff(Vcl::TStream& stream, std::uint32_t width, std::uint32_t height, int channels,
               int threads, const TWriteInfo& info, const TDeflateOptions& deflate, Fill fill,
               int bits = 8, const TRowsReady& ready = {}) {
  TDeflateOptions options = deflate;
  // Adobe deflate strips are zlib streams, and since they are written raw, libtiff adds no wrapper
  // of its own.
  options.ZlibStream = true;
  // Declared before the TIFF handle so that it outlives it: closing the handle still goes through
  // io.
  TTiffIo io;
  io.Stream = &stream;
  const std::uint64_t raw = std::uint64_t{width} * height * channels * (bits / 8);
  // Classic TIFF has 32-bit offsets, so above 3 GiB of raw samples the file becomes a BigTIFF,
  // with a margin left below 4 GiB. An 8-bit CMYK picture of 30000 x 30000 is 3.6 billion bytes
  // and takes "w8".
  TTiffPtr tiff = Open(io, raw > (3ull << 30) ? "w8" : "w");
  if (!tiff) FailWrite(io, "cannot start the file");
  TIFF* tif = tiff.get();
  // Must not be zero, as the strip height is found by dividing by it. A CMYK row of 1000 pixels at
  // 8 bits is 4000 bytes, giving 262144 / 4000 = 65 rows a strip; a row over 256 KiB gets a strip
  // to itself.
  const std::size_t row_bytes = std::size_t{width} * channels * (bits / 8);
  // Strips of about 256 KiB: few enough entries, small enough to read back piece by piece.
  const auto rows_per_strip =
      static_cast<std::uint32_t>(std::clamp<std::size_t>((256u << 10) / row_bytes, 1, height));
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // This tag and the predictor's only describe the data here: raw strips bypass libtiff's encoder,
  // so they must agree with what Predict and the deflater do.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  TIFFSetField(
      tif, TIFFTAG_ORIENTATION,
      info.Orientation >= 1 && info.Orientation <= 8 ? info.Orientation : ORIENTATION_TOPLEFT);
  if (info.XDpi > 0 && info.YDpi > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(info.XDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(info.YDpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (channels == 4) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (!info.Profile.empty()) {
      // The count travels through variable arguments, where libtiff reads 32 bits, hence the cast.
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(info.Profile.size()),
                   info.Profile.data());
    }
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  }
  // Rounds up: 100 rows at 65 a strip give 164 / 65 = 2 strips, the second with 35 rows.
  const std::uint32_t strips = (height + rows_per_strip - 1) / rows_per_strip;
  std::vector<std::unique_ptr<TDeflater>> deflaters;
  RunInOrder(
      strips, threads, [&](std::size_t n) { deflaters.resize(n); },
      [&](std::size_t s, std::size_t thread) {
        std::unique_ptr<TDeflater>& deflater = deflaters[thread];
        // Made on a thread's first strip and kept for its later ones; each thread touches just its
        // own slot.
        if (!deflater) deflater = std::make_unique<TDeflater>(options);
        const std::uint32_t y0 = static_cast<std::uint32_t>(s) * rows_per_strip;
        const std::uint32_t y1 = std::min(height, y0 + rows_per_strip);
        // Asked before any row of the strip is read. y1 is one past the strip's last row, so the
        // last strip passes height. An empty ready means the rows can be read at once.
        if (ready && !ready(y1))
          throw Vcl::EInvalidGraphicOperation("TIFF: the plates were not made");
        std::vector<std::uint8_t> rows(row_bytes * (y1 - y0));
        // Runs on several threads at once, so fill may write nothing but the row it is given.
        for (std::uint32_t y = y0; y < y1; ++y) fill(y, rows.data() + (y - y0) * row_bytes);
        Predict(rows, row_bytes, channels, bits == 16);
        std::vector<std::uint8_t> out;
        // Each strip ends its own stream, since readers decompress strips independently. Piece
        // returns the length it produced, and the resize cuts out to it.
        out.resize(deflater->Piece(rows.data(), rows.size(), /*last=*/true, out, 0));
        return out;
      },
      [&](std::size_t s, std::vector<std::uint8_t>& data) {
        if (TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(s), data.data(),
                              static_cast<tmsize_t>(data.size())) < 0) {
          FailWrite(io, "cannot write strip " + std::to_string(s));
        }
      });
  // The directory comes after the strips because it records their offsets and sizes.
  if (!TIFFWriteDirectory(tif) || io.StreamError) FailWrite(io, "cannot write the file");
  // Closed here rather than on leaving the function, so that a failure while closing can still be
  // reported from io.
  tiff.reset();
  if (io.StreamError || !io.Message.empty()) FailWrite(io, "cannot close the file");
}

}  // namespace

void WritePlateTiffWith(const Vcl::TBitmap& plate, Vcl::TStream& stream, int threads,
                        const TWriteInfo& info, const TDeflateOptions& deflate,
                        const TRowsReady& ready) {
  CheckPlate(plate, "TIFF");
  const auto width = static_cast<std::uint32_t>(plate.GetWidth());
  WriteTiff(
      stream, width, static_cast<std::uint32_t>(plate.GetHeight()), 1, threads, info, deflate,
      [&](std::uint32_t y, std::uint8_t* row) {
        TakeInk(plate.GetScanline(static_cast<std::int32_t>(y)), width, row);
      },
      8, ready);
}

}  // namespace Tintsep::Detail

namespace Tintsep {

void WritePlateTiff(const Vcl::TBitmap& plate, Vcl::TStream& stream, int threads,
                    const TWriteInfo& info, const TRowsReady& ready) {
  Detail::WritePlateTiffWith(plate, stream, threads, info, Detail::kTiffDeflate, ready);
}

void WriteCmykTiff(const std::array<const Vcl::TBitmap*, 4>& plates, Vcl::TStream& stream,
                   int threads, const TWriteInfo& info) {
  for (const Vcl::TBitmap* plate : plates) Detail::CheckPlate(*plate, "TIFF");
  const std::int32_t width = plates[0]->GetWidth(), height = plates[0]->GetHeight();
  // The fill below reads the same x and y from all four plates, so a smaller one would be read
  // past its end.
  for (const Vcl::TBitmap* plate : plates) {
    if (plate->GetWidth() != width || plate->GetHeight() != height) {
      throw Vcl::EInvalidGraphicOperation("TIFF: the four plates differ in size");
    }
  }
  Detail::WriteTiff(stream, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    4, threads, info, Detail::kTiffDeflate,
                    [&](std::uint32_t y, std::uint8_t* row) {
                      const auto i = static_cast<std::int32_t>(y);
                      const std::uint8_t* c = plates[0]->GetScanline(i);
                      const std::uint8_t* m = plates[1]->GetScanline(i);
                      const std::uint8_t* ye = plates[2]->GetScanline(i);
                      const std::uint8_t* k = plates[3]->GetScanline(i);
                      for (std::int32_t x = 0; x < width; ++x) {
                        // Takes the first byte of each 3-byte plate pixel: for x = 2, byte 6 of
                        // every plate goes to bytes 8 to 11 of the row.
                        row[4 * x] = c[3 * x];
                        row[4 * x + 1] = m[3 * x];
                        row[4 * x + 2] = ye[3 * x];
                        row[4 * x + 3] = k[3 * x];
                      }
                    });
}

void WritePlateTiff16(const TPlate16& plate, Vcl::TStream& stream, int threads,
                      const TWriteInfo& info) {
  Detail::WriteTiff(
      stream, plate.Width, plate.Height, 1, threads, info, Detail::kTiffDeflate,
      [&](std::uint32_t y, std::uint8_t* row) {
        std::memcpy(row, plate.Row(y), 2 * std::size_t{plate.Width});
      },
      16);
}

void WriteCmykTiff16(const std::array<const TPlate16*, 4>& plates, Vcl::TStream& stream,
                     int threads, const TWriteInfo& info) {
  for (const TPlate16* plate : plates) {
    if (plate->Width != plates[0]->Width || plate->Height != plates[0]->Height) {
      throw Vcl::EInvalidGraphicOperation("TIFF: the four plates differ in size");
    }
  }
  Detail::WriteTiff(
      stream, plates[0]->Width, plates[0]->Height, 4, threads, info, Detail::kTiffDeflate,
      [&](std::uint32_t y, std::uint8_t* row) {
        auto* out = reinterpret_cast<std::uint16_t*>(row);
        for (int i = 0; i < 4; ++i) {
          const std::uint16_t* in = plates[i]->Row(y);
          // Fills every fourth sample, one plate at a time: x = 2 of plate 3 lands in sample 11.
          for (std::uint32_t x = 0; x < plates[0]->Width; ++x) out[4 * x + i] = in[x];
        }
      },
      16);
}

}  // namespace Tintsep
