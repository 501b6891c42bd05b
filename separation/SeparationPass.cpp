// The separation pass over a working area, clipped to what every bitmap holds.

#include "SeparationPass.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

namespace Separation {
namespace {

// Returns the number of the working area's pixels that a bitmap with `pixels` per row holds.
std::int32_t Reach(std::int32_t pixels, std::int32_t width) {
  return std::clamp(pixels, std::int32_t{0}, width);
}

std::size_t ByteOffset(std::int32_t pixel) { return 3 * static_cast<std::size_t>(pixel); }

// Plates that a pass writes with more bytes than this would bypass the cache (streaming stores),
// which saves reading every line in before it is overwritten. On this machine kind it does not
// pay, so no pass streams. Measured (bench/separation.sh, Mpx/s, medians; one thread, and six
// single-threaded copies at once on other cores):
//   side, threads      kernel  streaming kernel  four-way copy  streaming copy
//   8192, 1              468         422              444             418
//   2048, 1              474         398              461             384
//   1024, 1 (cached)     648         392              529             394
//   2048, 6 at once      398         389              421             381
constexpr std::uint64_t kStreamFrom = std::numeric_limits<std::uint64_t>::max();

// Separates pixels [0, covered) of one row into the plates that hold them. `ends[p]` is how many of
// those pixels plate p holds (0 when unbound or without this row). Plates of different widths split
// the row into segments, each passed whole to the kernel with only the plates that hold all of it,
// so that every pixel is still read once, before any plate byte of it is written, and the plates
// are written in C, M, Y, K order.
void SeparateCovered(const std::uint8_t* source, std::int32_t covered,
                     const std::array<std::uint8_t*, 4>& rows,
                     const std::array<std::int32_t, 4>& ends, bool stream) {
  for (std::int32_t start = 0; start < covered;) {
    std::int32_t stop = covered;
    for (std::int32_t end : ends) {
      if (end > start && end < stop) stop = end;
    }
    std::array<std::uint8_t*, 4> segment{};
    for (std::size_t p = 0; p < 4; ++p) {
      if (ends[p] >= stop) segment[p] = rows[p] + ByteOffset(start);
    }
    (stream ? SeparateRowStreaming : SeparateRow)(
        source + ByteOffset(start), static_cast<std::size_t>(stop - start), segment[kCyan],
        segment[kMagenta], segment[kYellow], segment[kBlack]);
    start = stop;
  }
}

}  // namespace

void RunPass(PassRecord& record) {
  if (record.Height < 1) return;
  // Every bitmap's size once, before the first row, so that a row costs one row address per
  // bitmap and nothing else.
  const std::int32_t sourceRows = record.Source->RowCount();
  const std::int32_t sourcePixels = record.Source->PixelsPerRow();
  std::array<std::int32_t, 4> plateRows{};
  std::array<std::int32_t, 4> platePixels{};
  for (std::size_t p = 0; p < 4; ++p) {
    if (RowSource* plate = record.Plates[p]) {
      plateRows[p] = plate->RowCount();
      platePixels[p] = plate->PixelsPerRow();
    }
  }
  const std::int32_t width = record.Width;
  const std::int32_t covered = Reach(sourcePixels, width);
  std::array<std::int32_t, 4> reach{};
  std::uint64_t plateBytes = 0;
  for (std::size_t p = 0; p < 4; ++p) {
    reach[p] = Reach(platePixels[p], width);
    plateBytes += ByteOffset(reach[p]) * static_cast<std::uint64_t>(std::clamp(
                                             plateRows[p], std::int32_t{0}, record.Height));
  }
  const bool stream = plateBytes > kStreamFrom;

  for (std::int32_t i = 0; i < record.Height; ++i) {
    // Each bitmap is asked for its row once, the source first, then the plates in C, M, Y, K
    // order; a bitmap without row i is not asked for it.
    const std::uint8_t* source = nullptr;
    if (i < sourceRows) {
      std::uint8_t* row = record.Source->RowAddress(i);
      *record.SourceRow = row;
      source = row;
    }
    std::array<std::uint8_t*, 4> rows{};
    for (std::size_t p = 0; p < 4; ++p) {
      RowSource* plate = record.Plates[p];
      if (plate == nullptr || i >= plateRows[p]) continue;
      rows[p] = plate->RowAddress(i);
      *record.PlateRow[p] = rows[p];
    }

    if (width < 1) continue;
    const std::int32_t rowCovered = source != nullptr ? covered : 0;
    std::array<std::int32_t, 4> ends{};
    for (std::size_t p = 0; p < 4; ++p) {
      if (rows[p] != nullptr) ends[p] = std::min(reach[p], rowCovered);
    }
    if (source != nullptr) SeparateCovered(source, rowCovered, rows, ends, stream);
    // Working-area pixels that the source does not cover get no ink, so that every pass overwrites
    // all of the working area that a plate holds.
    for (std::size_t p = 0; p < 4; ++p) {
      if (rows[p] != nullptr && reach[p] > rowCovered) {
        std::memset(rows[p] + ByteOffset(rowCovered), 0, ByteOffset(reach[p] - rowCovered));
      }
    }
    if (record.Finished != nullptr && record.BandRows > 0 && (i + 1) % record.BandRows == 0 &&
        i + 1 < record.Height) {
      record.Finished->Open(i + 1);
    }
  }
  if (record.Finished != nullptr) record.Finished->Open(record.Height);
}

void FinishedRows::Open(std::int32_t rows) {
  {
    const std::lock_guard lock(mutex_);
    if (rows <= open_) return;
    open_ = rows;
  }
  opened_.notify_all();
}

void FinishedRows::Abandon() {
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  opened_.notify_all();
}

bool FinishedRows::WaitFor(std::int32_t rows) const {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [&] { return open_ >= rows || abandoned_; });
  return open_ >= rows;
}

std::int32_t FinishedRows::Opened() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace Separation
