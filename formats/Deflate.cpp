// Deflate over zlib, and over ISA-L's igzip where the build has it: several times faster than
// zlib's fastest levels on filtered plate rows, at about the same size.

#include "internal/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#ifdef TINTSEP_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <vector>
#endif

#include "vcl/SysUtils.h"

namespace Tintsep::Detail {

// Lives as long as the compressor, so its buffers are set up once and used again for each piece.
struct TDeflater::TState {
  TDeflateOptions Options;
  z_stream Z{};
  // Tells the destructor whether there is a zlib stream to end; it stays false when ISA-L does the
  // work.
  bool ZOpen = false;
#ifdef TINTSEP_HAVE_ISAL
  isal_zstream Isal{};
  // Work memory that ISA-L needs from its caller, sized by level.
  std::vector<std::uint8_t> LevelBuffer;
#endif
};

namespace {

#ifdef TINTSEP_HAVE_ISAL
std::size_t IsalLevelBytes(int level) {
  switch (level) {
    case 0:
      return ISAL_DEF_LVL0_DEFAULT;
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    case 3:
      return ISAL_DEF_LVL3_DEFAULT;
    default:
      throw Vcl::EInvalidGraphicOperation("deflate: ISA-L has no level above 3");
  }
}
#endif

}  // namespace

TDeflater::TDeflater(const TDeflateOptions& options) : state_(std::make_unique<TState>()) {
  state_->Options = options;
  if (options.Library == TDeflateLibrary::Zlib) {
    // Window bits of 15 write a zlib header and checksum around the data; -15 writes bare deflate
    // blocks, which can be joined. Both use a 32 KB window.
    if (deflateInit2(&state_->Z, options.Level, Z_DEFLATED, options.ZlibStream ? 15 : -15, 8,
                     options.Strategy) != Z_OK) {
      throw Vcl::EOutOfResources("deflate: cannot start the compressor");
    }
    state_->ZOpen = true;
    return;
  }
#ifdef TINTSEP_HAVE_ISAL
  // Caught here because Piece casts the level to unsigned, which would turn -1 into a huge level.
  if (options.Level < 0) throw Vcl::EInvalidGraphicOperation("deflate: negative ISA-L level");
  state_->LevelBuffer.resize(IsalLevelBytes(options.Level));
  isal_deflate_init(&state_->Isal);
#else
  throw Vcl::EInvalidGraphicOperation("deflate: this build has no ISA-L");
#endif
}

TDeflater::~TDeflater() {
  if (state_->ZOpen) deflateEnd(&state_->Z);
}

std::size_t TDeflater::Bound(std::size_t size) const {
  if (state_->Options.Library == TDeflateLibrary::Zlib) {
    // deflateBound counts on one call that finishes the stream; the 16 extra bytes leave room for
    // the sync flush that ends a piece which is not the last.
    return deflateBound(&state_->Z, static_cast<uLong>(size)) + 16;
  }
  // Stored blocks, the flush and a zlib wrapper; level 0 can need more, and Piece grows the
  // buffer then.
  return size + size / 1024 + 1024;
}

// Compresses one piece into out from at and returns the bytes written; out may be left longer than
// that, so the caller must go by the result. The compressor is reset each time, so a piece never
// refers back to the one before. A piece that is not last ends in a sync flush, on a byte
// boundary, so raw pieces laid end to end in order form one deflate stream.
std::size_t TDeflater::Piece(const std::uint8_t* in, std::size_t size, bool last,
                             std::vector<std::uint8_t>& out, std::size_t at) {
  // Both libraries count input in 32 bits; half that range also leaves room for output larger than
  // the input.
  if (size > std::numeric_limits<std::uint32_t>::max() / 2) {
    throw Vcl::EInvalidGraphicOperation("deflate: a piece over 2 GB");
  }
  // The wrapper's header and checksum belong to a whole stream, so a wrapped piece could not be
  // followed by another.
  if (state_->Options.ZlibStream && !last) {
    throw Vcl::EInvalidGraphicOperation("deflate: a zlib stream is one piece");
  }
  // The buffer only grows, so a caller that passes it again saves the allocation.
  if (out.size() < at + Bound(size)) out.resize(at + Bound(size));
  if (state_->Options.Library == TDeflateLibrary::Zlib) {
    z_stream& z = state_->Z;
    // Keeps the level, strategy and memory from deflateInit2 and drops the history.
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data() + at;
    z.avail_out = static_cast<uInt>(out.size() - at);
    const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (r != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
      throw Vcl::EOutOfResources("deflate: the compressor failed");
    }
    return static_cast<std::size_t>(z.next_out - (out.data() + at));
  }
#ifdef TINTSEP_HAVE_ISAL
  isal_zstream& s = state_->Isal;
  isal_deflate_reset(&s);
  s.level = static_cast<std::uint32_t>(state_->Options.Level);
  s.level_buf = state_->LevelBuffer.empty() ? nullptr : state_->LevelBuffer.data();
  s.level_buf_size = static_cast<std::uint32_t>(state_->LevelBuffer.size());
  s.gzip_flag = state_->Options.ZlibStream ? IGZIP_ZLIB : IGZIP_DEFLATE;
  // The last piece is closed by end_of_stream and not by a flush.
  s.flush = last ? NO_FLUSH : SYNC_FLUSH;
  s.end_of_stream = last ? 1 : 0;
  s.next_in = const_cast<std::uint8_t*>(in);
  s.avail_in = static_cast<std::uint32_t>(size);
  std::size_t written = 0;
  for (;;) {
    // Worked out afresh each round, because the resize below may move the buffer.
    s.next_out = out.data() + at + written;
    s.avail_out = static_cast<std::uint32_t>(out.size() - at - written);
    const std::uint32_t room = s.avail_out;
    if (isal_deflate(&s) != COMP_OK) throw Vcl::EOutOfResources("deflate: the compressor failed");
    written += room - s.avail_out;
    // With no room left, part of the flush may still be waiting inside ISA-L, so used-up input
    // alone does not end a piece that is not last.
    const bool done =
        last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0 && s.avail_out > 0;
    if (done) return written;
    // Level 0's fixed codes can swell noise past the stored size, which it does not fall back to.
    out.resize(out.size() + size / 2 + 1024);
  }
#else
  return 0;
#endif
}

struct TInflater::TState {
#ifdef TINTSEP_HAVE_ISAL
  inflate_state Isal{};
  // The zlib header is read here, since ISA-L's own reading of it is laxer than zlib's.
  std::uint8_t Header[2] = {};
  std::size_t HeaderSize = 0;
  // Points into the caller's bytes, which must stay in place until they are used up.
  const std::uint8_t* In = nullptr;
  std::size_t InSize = 0;
#else
  z_stream Z{};
#endif
  TInflater::TStatus Status = TInflater::TStatus::More;
};

TInflater::TInflater() : state_(std::make_unique<TState>()) {
#ifdef TINTSEP_HAVE_ISAL
  isal_inflate_init(&state_->Isal);
  // ISA-L starts after the two header bytes but still checks the Adler-32 at the end of the
  // stream.
  state_->Isal.crc_flag = ISAL_ZLIB_NO_HDR_VER;
#else
  if (inflateInit(&state_->Z) != Z_OK) {
    throw Vcl::EOutOfResources("inflate: cannot start the decompressor");
  }
#endif
}

#ifdef TINTSEP_HAVE_ISAL
// Defined here, where TState is complete, as unique_ptr needs; ISA-L's state holds nothing to
// release.
TInflater::~TInflater() = default;
#else
TInflater::~TInflater() { inflateEnd(&state_->Z); }
#endif

// Replaces the previous input, so bytes that InputLeft still reports must be given again. Nothing
// is copied.
void TInflater::Input(const std::uint8_t* in, std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max() / 2) {
    throw Vcl::EInvalidGraphicOperation("inflate: a piece over 2 GB");
  }
#ifdef TINTSEP_HAVE_ISAL
  state_->In = in;
  state_->InSize = size;
#else
  state_->Z.next_in = const_cast<Bytef*>(in);
  state_->Z.avail_in = static_cast<uInt>(size);
#endif
}

// Inflate answers More both for want of input and for want of room; this count helps a caller tell
// which.
std::size_t TInflater::InputLeft() const {
#ifdef TINTSEP_HAVE_ISAL
  return state_->InSize;
#else
  return state_->Z.avail_in;
#endif
}

// Adds to written instead of setting it, so the caller starts it at zero. After End or Error,
// further calls repeat that status and write nothing.
TInflater::TStatus TInflater::Inflate(std::uint8_t* out, std::size_t room, std::size_t& written) {
  TState& t = *state_;
  if (t.Status != TStatus::More) return t.Status;
  // A larger buffer is simply filled over several calls.
  room = std::min<std::size_t>(room, std::numeric_limits<std::uint32_t>::max() / 2);
#ifdef TINTSEP_HAVE_ISAL
  while (t.HeaderSize < 2 && t.InSize > 0) {
    t.Header[t.HeaderSize++] = *t.In++;
    --t.InSize;
    if (t.HeaderSize == 2) {
      const unsigned cmf = t.Header[0], flags = t.Header[1];
      // The header must name deflate with a window of at most 32 KB, divide by 31 and ask for no
      // preset dictionary. For 0x78 0x9C, 120 * 256 + 156 = 30876 = 31 * 996, so it passes.
      if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256u + flags) % 31 != 0 ||
          (flags & 0x20) != 0) {
        return t.Status = TStatus::Error;
      }
    }
  }
  // The first header byte is kept, so a header split between two inputs still works.
  if (t.HeaderSize < 2) return TStatus::More;
  inflate_state& s = t.Isal;
  s.next_in = const_cast<std::uint8_t*>(t.In);
  s.avail_in = static_cast<std::uint32_t>(t.InSize);
  s.next_out = out;
  s.avail_out = static_cast<std::uint32_t>(room);
  const int r = isal_inflate(&s);
  written += room - s.avail_out;
  t.In = s.next_in;
  t.InSize = s.avail_in;
  if (r != ISAL_DECOMP_OK) return t.Status = TStatus::Error;
  if (s.block_state == ISAL_BLOCK_FINISH) t.Status = TStatus::End;
  return t.Status;
#else
  z_stream& z = t.Z;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(room);
  const int r = inflate(&z, Z_NO_FLUSH);
  written += room - z.avail_out;
  if (r == Z_STREAM_END) return t.Status = TStatus::End;
  // Z_BUF_ERROR only says that no progress was possible without more input or room, so it counts
  // as More.
  if (r != Z_OK && r != Z_BUF_ERROR) return t.Status = TStatus::Error;
  return TStatus::More;
#endif
}

// Takes the previous result, so data can be summed in parts; start from 0.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#ifdef TINTSEP_HAVE_ISAL
  return crc32_gzip_refl(crc, data, size);
#else
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
#endif
}

// Runs on like Crc32, but starts from 1.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
#ifdef TINTSEP_HAVE_ISAL
  return isal_adler32(adler, data, size);
#else
  return static_cast<std::uint32_t>(adler32_z(adler, data, size));
#endif
}

}  // namespace Tintsep::Detail
