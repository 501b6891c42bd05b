#pragma once
// Inside formats/ only: what the readers and writers of every picture format share.

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace Tintsep::Detail {

// Sends a note to the current thread's handler (see TScopedNotes).
void Note(const std::string& text);

// The page the TIFF reader loads on this thread (see TScopedPage).
unsigned RequestedPage();

// Collects the facts a reader reports, and reports each once when the load has succeeded.
struct TLoadNotes {
  bool Transparency = false;
  bool Reduced16 = false;
  unsigned Frames = 1;  // of an animation, whose first frame is the picture
  void Report() const;
};

// Raises EOutOfResources when width x height is over Vcl::GetGraphicPixelLimit(), and
// EInvalidGraphic when either is 0 or the size does not fit a bitmap.
void CheckPictureSize(const char* format, std::uint64_t width, std::uint64_t height);

// Returns the 256-entry grey colour table.
std::vector<Vcl::TRGBQuad> GreyTable();

// Returns a channel value laid on white paper: (c * a + 255 * (255 - a)) / 255, rounded.
inline std::uint8_t OnWhite(unsigned c, unsigned a) {
  return static_cast<std::uint8_t>((c * a + 255u * (255u - a) + 127u) / 255u);
}
// Returns a 16-bit channel value laid on white paper, in 16 bits.
inline unsigned OnWhite16(unsigned c, unsigned a) {
  if (a == 65535) return c;
  return static_cast<unsigned>((std::uint64_t{c} * a + 65535ull * (65535u - a) + 32767u) / 65535u);
}
// Returns a 16-bit value rounded to 8 bits.
inline std::uint8_t To8(unsigned v) {
  return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// Reads a stream in large blocks for C decoders that ask for a few bytes at a time; remembers an
// exception of the stream so that it can be raised once the decoder has returned.
class TBufferedReader {
 public:
  explicit TBufferedReader(Vcl::TStream& stream, std::size_t block = 1 << 16)
      : stream_(stream), buffer_(block) {}
  // Copies up to count bytes; returns how many (fewer only at the end or on an error).
  std::size_t Read(void* destination, std::size_t count);
  // Returns a view of up to the next block of bytes, consumed; empty at the end or on an error.
  std::pair<const std::uint8_t*, std::size_t> Next();
  // The same, of at most most bytes.
  std::pair<const std::uint8_t*, std::size_t> Next(std::size_t most);
  // Raises the stream's exception, if it raised one.
  void RaiseStreamError() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  bool Fill();

  Vcl::TStream& stream_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::exception_ptr error_;
};

// Writes all bytes or raises (through the stream's WriteBuffer).
inline void WriteAll(Vcl::TStream& stream, const void* data, std::size_t count) {
  if (count) stream.WriteBuffer(data, static_cast<std::int64_t>(count));
}

// Reads up to count bytes from the stream's position; fewer at the end.
std::vector<std::uint8_t> ReadUpTo(Vcl::TStream& stream, std::size_t count);

// Returns whether an ICC profile is sRGB, by its description (every common sRGB profile's says so).
bool IsSrgbProfile(std::span<const std::uint8_t> profile);

// Raises EInvalidGraphic when a plate is not a non-empty pf24bit bitmap.
void CheckPlate(const Vcl::TBitmap& plate, const char* what);

// Copies the ink of each of a plate row's pixels (the first of its three equal bytes) into out.
void TakeInk(const std::uint8_t* row, std::size_t pixels, std::uint8_t* out);

}  // namespace Tintsep::Detail
