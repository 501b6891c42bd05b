#pragma once
// Inside formats/ only (and its tests and benchmarks): deflate in independent pieces that join
// into one stream, for writers that compress bands of rows on several threads; and inflate of one
// zlib stream as its pieces arrive, for readers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tintsep::Detail {

// The deflate library: ISA-L where the build found it (TINTSEP_DEFLATE), zlib always.
enum class TDeflateLibrary { Zlib, Isal };

// Whether this build has ISA-L; the library the writers use unless told otherwise.
#ifdef TINTSEP_HAVE_ISAL
inline constexpr bool kHaveIsal = true;
inline constexpr TDeflateLibrary kDefaultDeflate = TDeflateLibrary::Isal;
#else
inline constexpr bool kHaveIsal = false;
inline constexpr TDeflateLibrary kDefaultDeflate = TDeflateLibrary::Zlib;
#endif

struct TDeflateOptions {
  TDeflateLibrary Library = kDefaultDeflate;
  int Level = 1;     // zlib 0-9, ISA-L 0-3
  int Strategy = 0;  // zlib's strategy (Z_RLE, ...); ISA-L has none
  // Each piece a whole zlib stream (header, deflate, adler32), as TIFF's Deflate strips are;
  // such pieces are always last.
  bool ZlibStream = false;
};

// One thread's compressor, reused piece after piece.
class TDeflater {
 public:
  // Raises EInvalidGraphicOperation for a library this build lacks or a level it has not, and
  // EOutOfResources when the compressor cannot start.
  explicit TDeflater(const TDeflateOptions& options);
  ~TDeflater();
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Returns the bytes that Piece makes room for at first for size bytes in.
  std::size_t Bound(std::size_t size) const;

  // Compresses size bytes as raw deflate with no history before them into out from byte at,
  // growing out as needed, and returns the bytes written. A piece that is not last ends on a
  // byte boundary with the stream still open, so that pieces one after the other form one stream.
  // Raises EInvalidGraphicOperation for a piece that is not last in a zlib stream.
  std::size_t Piece(const std::uint8_t* in, std::size_t size, bool last,
                    std::vector<std::uint8_t>& out, std::size_t at);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// A zlib stream inflated as its input arrives piece by piece, into output given piece by piece:
// ISA-L where the build has it, else zlib. The header is checked as zlib checks it (deflate, a
// window of at most 32 KiB, no dictionary) and so is the Adler-32 checksum.
class TInflater {
 public:
  // Raises EOutOfResources when the decompressor cannot start.
  TInflater();
  ~TInflater();
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  enum class TStatus { More, End, Error };

  // The next piece of input, which must stay valid until Inflate has taken it (InputLeft 0).
  void Input(const std::uint8_t* in, std::size_t size);
  // Inflates into out, up to room bytes, and adds the bytes written to written. More: it needs
  // more input or more room; End: the stream and its checksum are complete (the bytes after it
  // stay in InputLeft); Error: the stream is damaged. After End or Error it stays so.
  TStatus Inflate(std::uint8_t* out, std::size_t room, std::size_t& written);
  std::size_t InputLeft() const;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// CRC-32 as PNG and zlib compute it, continued from crc (0 to start).
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// Adler-32 as zlib computes it, continued from adler (1 to start).
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

}  // namespace Tintsep::Detail
