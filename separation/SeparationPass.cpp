// The separation pass over a working area, clipped to what every bitmap holds.

#include "SeparationPass.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Separation {
namespace {

// Returns the number of the working area's pixels that a bitmap with `pixels` per row holds.
std::int32_t Reach(std::int32_t pixels, std::int32_t width) {
  return std::clamp(pixels, std::int32_t{0}, width);
}

std::size_t ByteOffset(std::int32_t pixel) { return 3 * static_cast<std::size_t>(pixel); }

// Separates pixels [0, covered) of one row into the plates that hold them. `ends[p]` is how many of
// those pixels plate p holds (0 when unbound or without this row). Plates of different widths split
// the row into segments, each passed whole to the kernel with only the plates that hold all of it,
// so that every pixel is still read once, before any plate byte of it is written, and the plates
// are written in C, M, Y, K order.
void SeparateCovered(const std::uint8_t* source, std::int32_t covered,
                     const std::array<std::uint8_t*, 4>& rows,
                     const std::array<std::int32_t, 4>& ends) {
  for (std::int32_t start = 0; start < covered;) {
    std::int32_t stop = covered;
    for (std::int32_t end : ends) {
      if (end > start && end < stop) stop = end;
    }
    std::array<std::uint8_t*, 4> segment{};
    for (std::size_t p = 0; p < 4; ++p) {
      if (ends[p] >= stop) segment[p] = rows[p] + ByteOffset(start);
    }
    SeparateRow(source + ByteOffset(start), static_cast<std::size_t>(stop - start), segment[kCyan],
                segment[kMagenta], segment[kYellow], segment[kBlack]);
    start = stop;
  }
}

}  // namespace

void RunPass(PassRecord& record) {
  if (record.Height < 1) return;
  for (std::int32_t i = 0; i < record.Height; ++i) {
    // Each bitmap is asked for its row once, the source first, then the plates in C, M, Y, K
    // order; a bitmap without row i is not asked for it.
    const std::uint8_t* source = nullptr;
    std::int32_t sourcePixels = 0;
    if (i < record.Source->RowCount()) {
      std::uint8_t* row = record.Source->RowAddress(i);
      *record.SourceRow = row;
      source = row;
      sourcePixels = record.Source->PixelsPerRow();
    }
    std::array<std::uint8_t*, 4> rows{};
    std::array<std::int32_t, 4> platePixels{};
    for (std::size_t p = 0; p < 4; ++p) {
      RowSource* plate = record.Plates[p];
      if (plate == nullptr || i >= plate->RowCount()) continue;
      rows[p] = plate->RowAddress(i);
      *record.PlateRow[p] = rows[p];
      platePixels[p] = plate->PixelsPerRow();
    }

    const std::int32_t width = record.Width;
    if (width < 1) continue;
    const std::int32_t covered = source != nullptr ? Reach(sourcePixels, width) : 0;
    std::array<std::int32_t, 4> reach{};
    std::array<std::int32_t, 4> ends{};
    for (std::size_t p = 0; p < 4; ++p) {
      if (rows[p] == nullptr) continue;
      reach[p] = Reach(platePixels[p], width);
      ends[p] = std::min(reach[p], covered);
    }
    if (source != nullptr) SeparateCovered(source, covered, rows, ends);
    // Working-area pixels that the source does not cover get no ink, so that every pass overwrites
    // all of the working area that a plate holds.
    for (std::size_t p = 0; p < 4; ++p) {
      if (reach[p] > covered) {
        std::memset(rows[p] + ByteOffset(covered), 0, ByteOffset(reach[p] - covered));
      }
    }
  }
}

}  // namespace Separation
