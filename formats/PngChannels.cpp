// PNG: a 16-bit picture read as its channels at 16 bits, for 16-bit plates; every other PNG is
// TPicture's.

#include <spng.h>

#include <cstring>
#include <memory>
#include <string>

#include "internal/ChannelReaders.h"
#include "internal/Support.h"
#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

namespace {

// A short read counts as the end of the file: libspng takes 0 as success and is never given a
// partly filled buffer as if it were whole.
int Read(spng_ctx*, void* user, void* destination, std::size_t length) {
  auto* reader = static_cast<TBufferedReader*>(user);
  return reader->Read(destination, length) == length ? 0 : SPNG_IO_EOF;
}

// The stream is asked first, because Read turns any shortfall into SPNG_IO_EOF, which would
// otherwise be reported as a truncated file.
[[noreturn]] void Fail(const TBufferedReader& reader, int error) {
  reader.RaiseStreamError();
  if (error == SPNG_IO_EOF || error == SPNG_EOF || error == SPNG_IO_ERROR) {
    throw Vcl::EInvalidGraphic("PNG: the file is truncated");
  }
  if (error == SPNG_EMEM) throw Vcl::EOutOfResources("PNG: out of memory");
  throw Vcl::EInvalidGraphic(std::string("PNG: the file is damaged: ") + spng_strerror(error));
}

struct TFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

// Returns false, with image untouched, for a picture that is not 16-bit; once the size is set, the
// result is either a full image and true, or an exception.
bool ReadPngChannels16(Vcl::TStream& stream, TChannelImage& image) {
  TBufferedReader reader(stream);
  const std::unique_ptr<spng_ctx, TFree> ctx(spng_ctx_new(0));
  if (!ctx) throw Vcl::EOutOfResources("PNG: out of memory");
  // libspng keeps this pointer, so reader is declared before ctx and outlives it.
  spng_set_png_stream(ctx.get(), Read, &reader);
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_chunk_limits(ctx.get(), 16u << 20, 16u << 20);
  spng_ihdr ihdr{};
  // A header that cannot be read is TPicture's to explain.
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return false;
  if (ihdr.bit_depth != 16 || ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) return false;
  CheckPictureSize("PNG", ihdr.width, ihdr.height);
  const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                    ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  image.SetSize(ihdr.width, ihdr.height, grey ? 1 : 3, 16);
  try {
    bool transparent = false;
    // Lays one decoded row (RGBA at 16 bits in this machine's order) on white into row y.
    const auto put = [&](const std::uint16_t* row, std::uint32_t y) {
      auto* out = reinterpret_cast<std::uint16_t*>(image.Row(y));
      for (std::size_t x = 0; x < ihdr.width; ++x) {
        const std::uint16_t* p = row + 4 * x;
        transparent |= p[3] != 65535;
        // Grey takes p[0] alone, since libspng expands grey to equal R, G and B. In colour, pixel
        // 2 fills out[6] to out[8].
        for (unsigned c = 0; c < image.Channels; ++c) {
          out[x * image.Channels + c] = static_cast<std::uint16_t>(OnWhite16(p[c], p[3]));
        }
      }
    };
    // Four 16-bit samples a pixel: a width of 100 gives 800 bytes, or 400 elements of the vectors
    // below.
    const std::size_t row_bytes = std::size_t{ihdr.width} * 8;
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
      // The passes fill the picture out of order: decoded whole.
      if (row_bytes * ihdr.height > 8 * Vcl::GetGraphicPixelLimit()) {
        throw Vcl::EOutOfResources("PNG: the picture is over the limit of 8 bytes a pixel");
      }
      std::vector<std::uint16_t> whole(row_bytes / 2 * ihdr.height);
      if (const int e = spng_decode_image(ctx.get(), whole.data(), whole.size() * 2,
                                          SPNG_FMT_RGBA16, SPNG_DECODE_TRNS)) {
        Fail(reader, e);
      }
      for (std::uint32_t y = 0; y < ihdr.height; ++y) put(&whole[row_bytes / 2 * y], y);
    } else {
      // With no buffer this only starts the decoding; the rows come from spng_decode_row.
      if (const int e = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA16,
                                          SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
        Fail(reader, e);
      }
      std::vector<std::uint16_t> row(row_bytes / 2);
      for (std::uint32_t y = 0; y < ihdr.height; ++y) {
        const int e = spng_decode_row(ctx.get(), row.data(), row_bytes);
        // libspng returns SPNG_EOI along with the last row, whose pixels are good; on an earlier
        // row it means that data is missing.
        if (e != 0 && !(e == SPNG_EOI && y + 1 == ihdr.height)) Fail(reader, e);
        put(row.data(), y);
      }
    }
    reader.RaiseStreamError();
    TLoadNotes notes;
    notes.Transparency = transparent;
    notes.Report();
  } catch (...) {
    // Some rows may be filled by now, so the caller gets an empty image rather than part of one.
    image = {};
    throw;
  }
  return true;
}

}  // namespace Tintsep::Detail
