#include "Formats.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "FormatSupport.h"
#include "vcl/SysUtils.h"

namespace Tintsep {

namespace Detail {
// Defined in PngFormat.cpp, JpegFormat.cpp and TiffFormat.cpp.
Vcl::TPictureFormat PngFormat();
Vcl::TPictureFormat JpegFormat();
Vcl::TPictureFormat TiffFormat();
bool ReadPngHeader(Vcl::TStream& stream, TPictureHeader& header);
bool ReadJpegHeader(Vcl::TStream& stream, TPictureHeader& header);
bool ReadTiffHeader(Vcl::TStream& stream, TPictureHeader& header);
}  // namespace Detail

namespace {

thread_local TNoteHandler* current_notes = nullptr;

std::mutex fallback_mutex;
TNoteHandler fallback_notes;

}  // namespace

TScopedNotes::TScopedNotes(TNoteHandler handler)
    : handler_(std::move(handler)), outer_(current_notes) {
  current_notes = &handler_;
}

TScopedNotes::~TScopedNotes() { current_notes = outer_; }

void RegisterPictureFormats(TNoteHandler fallback) {
  {
    std::lock_guard lock(fallback_mutex);
    fallback_notes = std::move(fallback);
  }
  Vcl::TPicture::RegisterFileFormat(Detail::PngFormat());
  Vcl::TPicture::RegisterFileFormat(Detail::JpegFormat());
  Vcl::TPicture::RegisterFileFormat(Detail::TiffFormat());
}

bool ReadPictureHeader(Vcl::TStream& stream, TPictureHeader& header) {
  std::uint8_t head[16] = {};
  const std::int64_t got = stream.Read(head, sizeof head);
  if (got <= 0) return false;
  const std::span<const std::uint8_t> bytes(head, static_cast<std::size_t>(got));
  stream.Seek(0, Vcl::TSeekOrigin::soBeginning);
  try {
    if (Detail::PngFormat().Matches(bytes)) return Detail::ReadPngHeader(stream, header);
    if (Detail::JpegFormat().Matches(bytes)) return Detail::ReadJpegHeader(stream, header);
    if (Detail::TiffFormat().Matches(bytes)) return Detail::ReadTiffHeader(stream, header);
  } catch (const Vcl::Exception&) {
  }
  return false;
}

namespace Detail {

void Note(const std::string& text) {
  if (current_notes) {
    if (*current_notes) (*current_notes)(text);
    return;
  }
  std::lock_guard lock(fallback_mutex);
  if (fallback_notes) fallback_notes(text);
}

void TLoadNotes::Report() const {
  if (Transparency) Note("transparency laid on white paper");
  if (Reduced16) Note("16-bit channels reduced to 8 bits");
}

void CheckPictureSize(const char* format, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) {
    throw Vcl::EInvalidGraphic(std::string(format) + ": picture of " + std::to_string(width) +
                               " x " + std::to_string(height) + " pixels is empty");
  }
  const std::uint64_t limit = Vcl::GetGraphicPixelLimit();
  const std::uint64_t max = std::numeric_limits<std::int32_t>::max();
  // Both sides are below 2^32, so the product cannot overflow.
  const std::uint64_t pixels = width * height;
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

std::pair<const std::uint8_t*, std::size_t> TBufferedReader::Next() {
  if (begin_ == end_ && !Fill()) return {nullptr, 0};
  const std::pair<const std::uint8_t*, std::size_t> view{buffer_.data() + begin_, end_ - begin_};
  begin_ = end_;
  return view;
}

void CheckPlate(const Vcl::TBitmap& plate, const char* what) {
  if (plate.GetPixelFormat() != Vcl::pf24bit || plate.Empty()) {
    throw Vcl::EInvalidGraphicOperation(std::string(what) +
                                        ": a plate must be a non-empty 24-bit bitmap");
  }
}

}  // namespace Detail

}  // namespace Tintsep
