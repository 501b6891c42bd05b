// What every format shares, and the public functions that walk the table of formats.

#include "Formats.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include "internal/Codec.h"
#include "internal/Support.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

namespace {

// The handler of the innermost TScopedNotes on this thread, or null. Being per thread, it does not
// reach loads running on other threads.
thread_local TNoteHandler* current_notes = nullptr;
thread_local unsigned current_page = 0;

// Guards fallback_notes, which all threads share.
std::mutex fallback_mutex;
TNoteHandler fallback_notes;

}  // namespace

// Saves the current handler and puts its own in place. The global points into this object, so
// scopes must end in reverse order and on the thread that opened them.
TScopedNotes::TScopedNotes(TNoteHandler handler)
    : handler_(std::move(handler)), outer_(current_notes) {
  current_notes = &handler_;
}

TScopedNotes::~TScopedNotes() { current_notes = outer_; }

TScopedPage::TScopedPage(unsigned page) : outer_(current_page) { current_page = page; }
TScopedPage::~TScopedPage() { current_page = outer_; }

// Each call replaces the fallback handler, also with an empty one. The lock is let go before the
// formats are registered.
void RegisterPictureFormats(TNoteHandler fallback) {
  {
    std::lock_guard lock(fallback_mutex);
    fallback_notes = std::move(fallback);
  }
  for (const Detail::TPictureCodec* codec : Detail::PictureCodecs()) {
    if (!codec->Load) continue;  // TPicture's own
    Vcl::TPictureFormat format{codec->Name, codec->Extension, codec->Matches, codec->Load, {}};
    if (codec->Save) format.Save = codec->Save;
    Vcl::TPicture::RegisterFileFormat(std::move(format));
  }
}

namespace {

// Returns the first format whose signature the first bytes are, or null.
const Detail::TPictureCodec* Recognise(std::span<const std::uint8_t> head) {
  // The first match wins, so the order of the table decides between formats whose signatures
  // overlap.
  for (const Detail::TPictureCodec* codec : Detail::PictureCodecs()) {
    if (codec->Matches && codec->Matches(head)) return codec;
  }
  return nullptr;
}

}  // namespace

// Expects the stream at its start, because it seeks back to 0 after looking at the signature. On
// false the header may be partly filled, and the stream's position is not restored.
bool ReadPictureHeader(Vcl::TStream& stream, TPictureHeader& header) {
  std::uint8_t head[16] = {};
  const std::int64_t got = stream.Read(head, sizeof head);
  if (got <= 0) return false;
  const Detail::TPictureCodec* codec =
      Recognise(std::span<const std::uint8_t>(head, static_cast<std::size_t>(got)));
  stream.Seek(0, Vcl::TSeekOrigin::soBeginning);
  if (!codec || !codec->ReadHeader) return false;
  try {
    return codec->ReadHeader(stream, header);
  } catch (const Vcl::Exception&) {
  }
  return false;
}

// Gathers what metadata can be had and puts the stream back where it was. Library exceptions from
// the codec are swallowed, so a damaged file gives a partial result instead of an error.
TPictureInfo ReadPictureInfo(Vcl::TStream& stream) {
  TPictureInfo info;
  const std::int64_t start = stream.GetPosition();
  const std::vector<std::uint8_t> head = Detail::ReadUpTo(stream, 16);
  stream.SetPosition(start);
  try {
    if (const Detail::TPictureCodec* codec = Recognise(head)) {
      if (codec->ReadInfo) codec->ReadInfo(stream, info);
      // ReadInfo may leave the stream anywhere, and the page count has to start from the beginning
      // of the picture.
      stream.SetPosition(start);
      if (codec->PageCount) info.Pages = codec->PageCount(stream);
    }
  } catch (const Vcl::Exception&) {
    // A seek past the end of a damaged file: the metadata read so far stands.
  }
  stream.SetPosition(start);
  // Clears both values if either is unusable, so callers get a full resolution or none. NaN needs
  // the isfinite test, as it would pass every comparison here.
  if (!(std::isfinite(info.XDpi) && std::isfinite(info.YDpi)) || info.XDpi <= 0 || info.YDpi <= 0 ||
      info.XDpi > 1e6 || info.YDpi > 1e6) {
    info.XDpi = info.YDpi = 0;
  }
  return info;
}

namespace Detail {

unsigned RequestedPage() { return current_page; }

// Keeps reading because one Read may deliver less than asked. A result shorter than count means
// the stream ended or reported an error.
std::vector<std::uint8_t> ReadUpTo(Vcl::TStream& stream, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t n = stream.Read(bytes.data() + got, static_cast<std::int64_t>(count - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Looks only for the name in the profile's bytes, first as plain text and then as big-endian
// UTF-16; the colour values are not examined.
bool IsSrgbProfile(std::span<const std::uint8_t> profile) {
  static constexpr std::string_view narrow = "sRGB";
  if (std::search(profile.begin(), profile.end(), narrow.begin(), narrow.end()) != profile.end()) {
    return true;
  }
  // Descriptions in 'mluc' tags are UTF-16.
  static const std::uint8_t wide[] = {0, 's', 0, 'R', 0, 'G', 0, 'B'};
  return std::search(profile.begin(), profile.end(), std::begin(wide), std::end(wide)) !=
         profile.end();
}

void Note(const std::string& text) {
  // A scope with an empty handler still counts: it silences notes instead of passing them to the
  // fallback.
  if (current_notes) {
    if (*current_notes) (*current_notes)(text);
    return;
  }
  // Held during the call, so fallback notes come one at a time. The handler must not register
  // formats or raise a note that reaches the fallback again, as the mutex is not recursive.
  std::lock_guard lock(fallback_mutex);
  if (fallback_notes) fallback_notes(text);
}

void TLoadNotes::Report() const {
  if (Transparency) Note("transparency laid on white paper");
  if (Reduced16) Note("16-bit channels reduced to 8 bits");
  if (Frames > 1) {
    Note("first of " + std::to_string(Frames) + " frames; the others are not separated");
  }
}

// Meant to run before pixels are allocated. Callers must pass sides below 2^32, as the parameters
// are wider than that.
void CheckPictureSize(const char* format, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    throw Vcl::EInvalidGraphic(std::string(format) + ": picture of " + std::to_string(width) +
                               " x " + std::to_string(height) + " pixels is empty");
  }
  const std::uint64_t limit = Vcl::GetGraphicPixelLimit();
  const std::uint64_t max = std::numeric_limits<std::int32_t>::max();
  // Both sides are below 2^32, so the product cannot overflow.
  const std::uint64_t pixels = width * height;
  // Each side must also fit a signed 32-bit integer, so 3000000000 x 1 is refused even where the
  // limit would allow that many pixels.
  if (pixels > limit || width > max || height > max) {
    throw Vcl::EOutOfResources("picture of " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels (" + std::to_string(pixels) +
                               ") is over the limit of " + std::to_string(limit) + " pixels");
  }
}

std::vector<Vcl::TRGBQuad> GreyTable() {
  std::vector<Vcl::TRGBQuad> table(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    table[i] = {v, v, v, 0};
  }
  return table;
}

// Overwrites the buffer, so it may run only once everything in it is used up. An exception from
// the stream is stored in error_ and looks like the end of the data to the caller; after that no
// further read is tried.
bool TBufferedReader::Fill() {
  if (error_) return false;
  try {
    const std::int64_t got =
        stream_.Read(buffer_.data(), static_cast<std::int64_t>(buffer_.size()));
    begin_ = 0;
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  } catch (...) {
    error_ = std::current_exception();
    begin_ = end_ = 0;
  }
  return end_ > 0;
}

// Refills as often as needed, so a count below the one asked for means the end of the data or a
// stored error.
std::size_t TBufferedReader::Read(void* destination, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::size_t done = 0;
  while (done < count) {
    if (begin_ == end_ && !Fill()) break;
    const std::size_t n = std::min(count - done, end_ - begin_);
    std::memcpy(out + done, buffer_.data() + begin_, n);
    begin_ += n;
    done += n;
  }
  return done;
}

// Lends out the rest of the buffer without copying and marks it as used. The view holds only until
// the next call that refills the buffer.
std::pair<const std::uint8_t*, std::size_t> TBufferedReader::Next() {
  if (begin_ == end_ && !Fill()) return {nullptr, 0};
  const std::pair<const std::uint8_t*, std::size_t> view{buffer_.data() + begin_, end_ - begin_};
  begin_ = end_;
  return view;
}

std::pair<const std::uint8_t*, std::size_t> TBufferedReader::Next(std::size_t most) {
  if (begin_ == end_ && !Fill()) return {nullptr, 0};
  // May be less than asked even when the stream has more: with 10 bytes left in the buffer, a
  // request for 100 gets 10.
  const std::size_t n = std::min(most, end_ - begin_);
  const std::pair<const std::uint8_t*, std::size_t> view{buffer_.data() + begin_, n};
  begin_ += n;
  return view;
}

void CheckPlate(const Vcl::TBitmap& plate, const char* what) {
  if (plate.GetPixelFormat() != Vcl::pf24bit || plate.Empty()) {
    throw Vcl::EInvalidGraphicOperation(std::string(what) +
                                        ": a plate must be a non-empty 24-bit bitmap");
  }
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels (48 bytes) at a time: every third byte of each 16 picked by a shuffle.
__attribute__((target("ssse3"))) std::size_t TakeInkSsse3(const std::uint8_t* row,
                                                          std::size_t pixels, std::uint8_t* out) {
  // An index of -1 makes a zero byte, so the three shuffled parts can be joined with OR. Byte 18
  // of the row piece is index 2 of the second load and byte 33 is index 1 of the third, which
  // gives 6 + 5 + 5 = 16 inks.
  const __m128i from_a = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i from_b = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i from_c = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  std::size_t x = 0;
  // Stops while a full 48 bytes remain, so nothing past the row is read. For 40 pixels it returns
  // 32 and TakeInk does the last 8.
  for (; x + 16 <= pixels; x += 16) {
    const std::uint8_t* p = row + 3 * x;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i ink =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, from_a), _mm_shuffle_epi8(b, from_b)),
                     _mm_shuffle_epi8(c, from_c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), ink);
  }
  return x;
}
#endif

}  // namespace

// Copies the first byte of each 3-byte pixel, so out needs room for one byte per pixel.
void TakeInk(const std::uint8_t* row, std::size_t pixels, std::uint8_t* out) {
  std::size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  // Asked once per process. The vector routine is built for SSSE3 and must not run on a processor
  // without it.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) x = TakeInkSsse3(row, pixels, out);
#endif
  for (; x < pixels; ++x) out[x] = row[3 * x];
}

}  // namespace Detail

}  // namespace Tintsep
