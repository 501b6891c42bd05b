#include "Formats.h"

#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "FormatSupport.h"
#include "SysUtils.h"

namespace Tintsep {

namespace Detail {
// Defined in PngFormat.cpp, JpegFormat.cpp and TiffFormat.cpp.
Vcl::TPictureFormat PngFormat();
Vcl::TPictureFormat JpegFormat();
Vcl::TPictureFormat TiffFormat();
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

void RunInOrder(std::size_t count, int threads,
                const std::function<std::vector<std::uint8_t>(std::size_t)>& produce,
                const std::function<void(std::size_t, std::vector<std::uint8_t>&)>& consume) {
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1) - 1, count);
  const std::size_t ahead = 2 * (helpers + 1);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::uint8_t>> results(count);
  std::vector<bool> ready(count, false);
  std::size_t next = 0;      // the next index to produce
  std::size_t consumed = 0;  // indices below this one are consumed
  bool stop = false;
  std::exception_ptr error;

  const auto fail = [&](std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (!error) error = e;
    stop = true;
    changed.notify_all();
  };
  const auto help = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || next >= count || next < consumed + ahead; });
      if (stop || next >= count) return;
      const std::size_t i = next++;
      lock.unlock();
      try {
        std::vector<std::uint8_t> result = produce(i);
        lock.lock();
        results[i] = std::move(result);
        ready[i] = true;
        changed.notify_all();
      } catch (...) {
        fail(std::current_exception());
        lock.lock();
      }
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(help);
  try {
    std::unique_lock lock(mutex);
    while (consumed < count && !stop) {
      if (ready[consumed]) {
        std::vector<std::uint8_t> result = std::move(results[consumed]);
        lock.unlock();
        consume(consumed, result);
        lock.lock();
        ++consumed;
        changed.notify_all();
      } else if (next < count && next < consumed + ahead) {
        // Produce here too rather than wait.
        const std::size_t i = next++;
        lock.unlock();
        std::vector<std::uint8_t> result = produce(i);
        lock.lock();
        results[i] = std::move(result);
        ready[i] = true;
      } else {
        changed.wait(lock, [&] { return stop || ready[consumed]; });
      }
    }
  } catch (...) {
    fail(std::current_exception());
  }
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

void CheckPlate(const Vcl::TBitmap& plate, const char* what) {
  if (plate.GetPixelFormat() != Vcl::pf24bit || plate.Empty()) {
    throw Vcl::EInvalidGraphicOperation(std::string(what) +
                                        ": a plate must be a non-empty 24-bit bitmap");
  }
}

}  // namespace Detail

}  // namespace Tintsep
