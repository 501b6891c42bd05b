// The row kernel: separates 24-bit pixels into grey plate rows on the best SIMD target of this
// machine, chosen at run time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "SeparateRow.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "PixelInk.h"
#include "SeparationPass.h"

HWY_BEFORE_NAMESPACE();
namespace Separation {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Bits of the set of bound plates, one per plate index.
constexpr unsigned kBoundC = 1u << kCyan;
constexpr unsigned kBoundM = 1u << kMagenta;
constexpr unsigned kBoundY = 1u << kYellow;
constexpr unsigned kBoundK = 1u << kBlack;

template <class D>
HWY_INLINE void StoreGrey(D d, hn::Vec<D> ink, std::uint8_t* plate) {
  hn::StoreInterleaved3(ink, ink, ink, d, plate);
}

// Separates the Lanes(d) pixels that start at pixel x. All source bytes of the chunk are loaded
// before the first store, and the plates are stored in C, M, Y, K order, so that a plate row may be
// the source row and several plate rows may be one. Computes in the brightest channel's terms:
// K = 255 - max, C = max - red, M = max - green, Y = max - blue, which never wraps.
template <unsigned kBound, class D>
HWY_INLINE void SeparateChunk(D d, std::size_t x, const std::uint8_t* source, std::uint8_t* c,
                              std::uint8_t* m, std::uint8_t* y, std::uint8_t* k) {
  hn::Vec<D> blue, green, red;
  hn::LoadInterleaved3(d, source + 3 * x, blue, green, red);
  const hn::Vec<D> max = hn::Max(hn::Max(blue, green), red);
  if constexpr ((kBound & kBoundC) != 0) StoreGrey(d, hn::Sub(max, red), c + 3 * x);
  if constexpr ((kBound & kBoundM) != 0) StoreGrey(d, hn::Sub(max, green), m + 3 * x);
  if constexpr ((kBound & kBoundY) != 0) StoreGrey(d, hn::Sub(max, blue), y + 3 * x);
  if constexpr ((kBound & kBoundK) != 0) StoreGrey(d, hn::Not(max), k + 3 * x);
}

// Separates whole chunks of Lanes(d) pixels from pixel x on while they fit in n; advances x.
template <unsigned kBound, class D>
HWY_INLINE void SeparateChunks(D d, std::size_t& x, std::size_t n, const std::uint8_t* source,
                               std::uint8_t* c, std::uint8_t* m, std::uint8_t* y, std::uint8_t* k) {
  const std::size_t lanes = hn::Lanes(d);
  for (; n - x >= lanes; x += lanes) SeparateChunk<kBound>(d, x, source, c, m, y, k);
}

// The row for one set of bound plates: full vectors, then a 16-pixel step for the wide targets,
// then single pixels, so that no pixel is read or written twice.
template <unsigned kBound>
void SeparateRowFor(const std::uint8_t* source, std::size_t n, std::uint8_t* c, std::uint8_t* m,
                    std::uint8_t* y, std::uint8_t* k) {
  std::size_t x = 0;
  SeparateChunks<kBound>(hn::ScalableTag<std::uint8_t>(), x, n, source, c, m, y, k);
  SeparateChunks<kBound>(hn::CappedTag<std::uint8_t, 16>(), x, n, source, c, m, y, k);
  SeparateChunks<kBound>(hn::CappedTag<std::uint8_t, 1>(), x, n, source, c, m, y, k);
}

using RowFunction = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*,
                             std::uint8_t*, std::uint8_t*);

template <std::size_t... kBound>
constexpr std::array<RowFunction, sizeof...(kBound)> RowFunctions(std::index_sequence<kBound...>) {
  return {&SeparateRowFor<static_cast<unsigned>(kBound)>...};
}

void SeparateRowTarget(const std::uint8_t* source, std::size_t n, std::uint8_t* c, std::uint8_t* m,
                       std::uint8_t* y, std::uint8_t* k) {
  // One instantiation per set of bound plates keeps the test for null plates out of the loop.
  static constexpr std::array<RowFunction, 16> kRows = RowFunctions(std::make_index_sequence<16>());
  const unsigned bound = (c != nullptr ? kBoundC : 0u) | (m != nullptr ? kBoundM : 0u) |
                         (y != nullptr ? kBoundY : 0u) | (k != nullptr ? kBoundK : 0u);
  kRows[bound](source, n, c, m, y, k);
}

}  // namespace HWY_NAMESPACE
}  // namespace Separation
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Separation {

HWY_EXPORT(SeparateRowTarget);

void SeparateRow(const std::uint8_t* source, std::size_t n, std::uint8_t* c, std::uint8_t* m,
                 std::uint8_t* y, std::uint8_t* k) {
  HWY_DYNAMIC_DISPATCH(SeparateRowTarget)(source, n, c, m, y, k);
}

void SeparateRowScalar(const std::uint8_t* source, std::size_t n, std::uint8_t* c, std::uint8_t* m,
                       std::uint8_t* y, std::uint8_t* k) {
  for (std::size_t x = 0; x < n; ++x) {
    const std::uint8_t* pixel = source + 3 * x;
    const PixelInk ink = SeparatePixel(pixel[0], pixel[1], pixel[2]);
    const auto write = [x](std::uint8_t* plate, std::uint8_t amount) {
      if (plate == nullptr) return;
      plate[3 * x + 2] = amount;
      plate[3 * x + 1] = amount;
      plate[3 * x] = amount;
    };
    write(c, ink.C);
    write(m, ink.M);
    write(y, ink.Y);
    write(k, ink.K);
  }
}

}  // namespace Separation
#endif  // HWY_ONCE
