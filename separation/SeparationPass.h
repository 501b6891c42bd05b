#pragma once
// The separation pass: applies the pixel rule to a working area, row by row, writing grey plates.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Separation {

// Rows of one bitmap as the pass sees them: 24-bit rows (blue, green, red per pixel), row 0 at top.
// The component implements it over its bitmaps; tests implement it over memory.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Returns the number of rows the bitmap has now.
  virtual std::int32_t RowCount() = 0;
  // Returns the number of pixels in each row.
  virtual std::int32_t PixelsPerRow() = 0;
  // Returns the address of row i's first byte (0 <= i < RowCount()); writable.
  virtual std::uint8_t* RowAddress(std::int32_t i) = 0;
};

// Plate indices, in the order plates are written.
enum PlateIndex : int { kCyan = 0, kMagenta = 1, kYellow = 2, kBlack = 3 };

// Rows of a pass that other threads use while it makes the rest: the pass opens them, a user waits
// for the ones it needs. Opening runs no code of the user's, so nothing a user does can reach into
// a pass that is running.
class FinishedRows final {
 public:
  // Rows [0, rows) are finished; fewer than already open changes nothing.
  void Open(std::int32_t rows);
  // No more rows will be finished: every wait for rows not open ends.
  void Abandon();
  // Waits until rows [0, rows) are open (true) or the rows are abandoned first (false).
  bool WaitFor(std::int32_t rows) const;
  // Returns the number of rows open now.
  std::int32_t Opened() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  std::int32_t open_ = 0;
  bool abandoned_ = false;
};

// Everything one pass works on. The cursors are the caller's: the pass leaves in them the last row
// it fetched, and never touches the cursor of an unbound plate.
struct PassRecord {
  RowSource* Source = nullptr;         // must not be null
  std::array<RowSource*, 4> Plates{};  // C, M, Y, K; null = unbound
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::uint8_t** SourceRow = nullptr;        // must not be null
  std::array<std::uint8_t**, 4> PlateRow{};  // C, M, Y, K; must not be null
  // Opened to the rows finished (every bound plate written): after every BandRows rows and after
  // the last one. Optional; for a caller that uses the plates' first rows while the pass makes the
  // others.
  FinishedRows* Finished = nullptr;
  std::int32_t BandRows = 0;
};

// Runs the pass. For each row i < Height: fetches the source row (if the source has it), then the
// row of each bound plate in C, M, Y, K order (if the plate has it); separates the pixels the
// source covers and writes 0 (no ink) into plate pixels of the working area that it does not. Never
// reads or writes outside a bitmap. Whatever a RowSource throws passes through; rows already
// written stay.
// NOTE: before the first row (and only when Height > 0) each bitmap is asked RowCount and
// PixelsPerRow once, the source first; a row then costs one RowAddress per bitmap that has it.
void RunPass(PassRecord& record);

// Separates n pixels of one row into the given plate rows (null = unbound). Each plate row must
// hold n pixels; a plate row may be the source row itself and several plate rows may be the same,
// the last bound in C, M, Y, K order winning. Uses the best SIMD target of this machine.
void SeparateRow(const std::uint8_t* source, std::size_t n, std::uint8_t* c, std::uint8_t* m,
                 std::uint8_t* y, std::uint8_t* k);

// The same, but the plates bypass the cache (streaming stores) where their rows allow it: for
// plates much larger than the cache, which would otherwise be read in only to be overwritten.
void SeparateRowStreaming(const std::uint8_t* source, std::size_t n, std::uint8_t* c,
                          std::uint8_t* m, std::uint8_t* y, std::uint8_t* k);

// The same with the plain per-pixel rule; the reference that the SIMD kernel is tested against.
void SeparateRowScalar(const std::uint8_t* source, std::size_t n, std::uint8_t* c, std::uint8_t* m,
                       std::uint8_t* y, std::uint8_t* k);

}  // namespace Separation
