// The row kernel: separates 24-bit pixels into grey plate rows on the best SIMD target of this
// machine, chosen at run time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "SeparateRow.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/cache_control.h>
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

// Shuffle tables that turn a vector of kBytes ink amounts into the 3 * kBytes bytes of those grey
// pixels: block b of output vector o takes a 16-byte window of the ink, gathered as 32-bit lanes
// (Lanes), in which a byte shuffle (Bytes) repeats each amount three times.
template <std::size_t kBytes>
struct GreyTables {
  alignas(64) std::uint32_t Lanes[3][kBytes / 4];
  alignas(64) std::uint8_t Bytes[3][kBytes];
};

template <std::size_t kBytes>
constexpr GreyTables<kBytes> MakeGreyTables() {
  GreyTables<kBytes> tables{};
  for (std::size_t o = 0; o < 3; ++o) {
    for (std::size_t b = 0; b < kBytes / 16; ++b) {
      const std::size_t block = o * (kBytes / 16) + b;
      // The block's first amount, rounded down to a 32-bit lane; its last is at most 8 further.
      // A single block needs no gathering: its shuffle reaches every amount.
      const std::size_t window = kBytes > 16 ? 16 * block / 3 / 4 * 4 : 0;
      for (std::size_t l = 0; l < 4; ++l) {
        tables.Lanes[o][4 * b + l] =
            static_cast<std::uint32_t>(std::min(window / 4 + l, kBytes / 4 - 1));
      }
      for (std::size_t i = 0; i < 16; ++i) {
        tables.Bytes[o][16 * b + i] = static_cast<std::uint8_t>((16 * block + i) / 3 - window);
      }
    }
  }
  return tables;
}

// Computes the three vectors of grey pixels (each amount of `ink` three times) that
// StoreInterleaved3(ink, ink, ink) would store, with at most two shuffles per vector.
template <class D>
HWY_INLINE void Grey(D d, hn::Vec<D> ink, hn::Vec<D> (&grey)[3]) {
  constexpr std::size_t kBytes = hn::MaxLanes(D());
  static constexpr GreyTables<kBytes> kTables = MakeGreyTables<kBytes>();
  for (std::size_t o = 0; o < 3; ++o) {
    hn::Vec<D> window = ink;
    if constexpr (kBytes > 16) {
      const hn::Repartition<std::uint32_t, D> d32;
      const auto lanes = hn::IndicesFromVec(d32, hn::Load(d32, kTables.Lanes[o]));
      window = hn::BitCast(d, hn::TableLookupLanes(hn::BitCast(d32, ink), lanes));
    }
    grey[o] = hn::TableLookupBytes(window, hn::Load(d, kTables.Bytes[o]));
  }
}

// Separates the Lanes(d) pixels that start at pixel x. With kStream the plates are written with
// streaming stores, which bypass the cache and need every plate address aligned to the vector. All
// source bytes of the chunk are loaded
// before the first store, and each part of the chunk goes to the plates in C, M, Y, K order, so
// that a plate row may be the source row and several plate rows may be one. Computes in the
// brightest channel's terms: K = 255 - max, C = max - red, M = max - green, Y = max - blue, which
// never wraps.
template <unsigned kBound, bool kStream = false, class D>
HWY_INLINE void SeparateChunk(D d, std::size_t x, const std::uint8_t* source, std::uint8_t* c,
                              std::uint8_t* m, std::uint8_t* y, std::uint8_t* k) {
  hn::Vec<D> blue, green, red;
  hn::LoadInterleaved3(d, source + 3 * x, blue, green, red);
  const hn::Vec<D> max = hn::Max(hn::Max(blue, green), red);
  const hn::Vec<D> inks[4] = {hn::Sub(max, red), hn::Sub(max, green), hn::Sub(max, blue),
                              hn::Not(max)};
  std::uint8_t* const plates[4] = {c, m, y, k};
  // Vectors of whole 16-byte blocks whose size is known when compiling.
  constexpr std::size_t kLanes = hn::MaxLanes(D());
  if constexpr (!HWY_HAVE_SCALABLE && kLanes >= 16 && kLanes % 16 == 0) {
    // The plates take turns per vector of output, which streams to memory better than each
    // plate's three vectors in a row.
    hn::Vec<D> grey[4][3];
    for (int p = 0; p < 4; ++p) {
      if ((kBound >> p) & 1) Grey(d, inks[p], grey[p]);
    }
    for (std::size_t o = 0; o < 3; ++o) {
      for (int p = 0; p < 4; ++p) {
        if (!((kBound >> p) & 1)) continue;
        if constexpr (kStream) {
          hn::Stream(grey[p][o], d, plates[p] + 3 * x + o * kLanes);
        } else {
          hn::StoreU(grey[p][o], d, plates[p] + 3 * x + o * kLanes);
        }
      }
    }
  } else {
    for (int p = 0; p < 4; ++p) {
      if ((kBound >> p) & 1) {
        hn::StoreInterleaved3(inks[p], inks[p], inks[p], d, plates[p] + 3 * x);
      }
    }
  }
}

// Separates whole chunks of Lanes(d) pixels from pixel x on while they fit in n; advances x.
template <unsigned kBound, bool kStream = false, class D>
HWY_INLINE void SeparateChunks(D d, std::size_t& x, std::size_t n, const std::uint8_t* source,
                               std::uint8_t* c, std::uint8_t* m, std::uint8_t* y, std::uint8_t* k) {
  const std::size_t lanes = hn::Lanes(d);
  for (; n - x >= lanes; x += lanes) SeparateChunk<kBound, kStream>(d, x, source, c, m, y, k);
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

// Returns how many pixels from the row's start put every bound plate's next chunk on a vector
// boundary (all plates alike), or n + 1 when the plates are misaligned against each other or the
// target has no whole vectors to stream.
template <class D>
std::size_t StreamingStart(D /*d*/, std::size_t n, std::uint8_t* const (&plates)[4]) {
  constexpr std::size_t kLanes = hn::MaxLanes(D());
  if constexpr (HWY_HAVE_SCALABLE || kLanes < 16 || kLanes % 16 != 0) {
    (void)plates;
    return n + 1;
  } else {
    constexpr std::size_t bytes = kLanes;
    std::size_t misalign = bytes;
    for (std::uint8_t* plate : plates) {
      if (plate == nullptr) continue;
      const std::size_t m = reinterpret_cast<std::uintptr_t>(plate) % bytes;
      if (misalign != bytes && m != misalign) return n + 1;
      misalign = m;
    }
    // 3 is odd, so 3 * head meets every residue of the vector size once.
    for (std::size_t head = 0; head < bytes; ++head) {
      if ((misalign + 3 * head) % bytes == 0) return head;
    }
    return n + 1;
  }
}

// The same with streaming stores for the whole vectors between an unaligned head and the tail.
template <unsigned kBound>
void SeparateRowStreamFor(const std::uint8_t* source, std::size_t n, std::uint8_t* c,
                          std::uint8_t* m, std::uint8_t* y, std::uint8_t* k) {
  const hn::ScalableTag<std::uint8_t> d;
  std::uint8_t* const plates[4] = {(kBound & kBoundC) ? c : nullptr, (kBound & kBoundM) ? m : nullptr,
                                   (kBound & kBoundY) ? y : nullptr, (kBound & kBoundK) ? k : nullptr};
  const std::size_t head = StreamingStart(d, n, plates);
  if (kBound == 0 || head + hn::Lanes(d) > n) return SeparateRowFor<kBound>(source, n, c, m, y, k);
  std::size_t x = 0;
  SeparateChunks<kBound>(hn::CappedTag<std::uint8_t, 16>(), x, head, source, c, m, y, k);
  SeparateChunks<kBound>(hn::CappedTag<std::uint8_t, 1>(), x, head, source, c, m, y, k);
  SeparateChunks<kBound, /*kStream=*/true>(d, x, n, source, c, m, y, k);
  SeparateChunks<kBound>(hn::CappedTag<std::uint8_t, 16>(), x, n, source, c, m, y, k);
  SeparateChunks<kBound>(hn::CappedTag<std::uint8_t, 1>(), x, n, source, c, m, y, k);
  // The streamed bytes reach memory in no particular order; this thread must see them first.
  hwy::FlushStream();
}

using RowFunction = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*,
                             std::uint8_t*, std::uint8_t*);

template <std::size_t... kBound>
constexpr std::array<RowFunction, sizeof...(kBound)> RowFunctions(std::index_sequence<kBound...>) {
  return {&SeparateRowFor<static_cast<unsigned>(kBound)>...};
}

template <std::size_t... kBound>
constexpr std::array<RowFunction, sizeof...(kBound)> StreamRowFunctions(
    std::index_sequence<kBound...>) {
  return {&SeparateRowStreamFor<static_cast<unsigned>(kBound)>...};
}

unsigned BoundSet(const std::uint8_t* c, const std::uint8_t* m, const std::uint8_t* y,
                  const std::uint8_t* k) {
  return (c != nullptr ? kBoundC : 0u) | (m != nullptr ? kBoundM : 0u) |
         (y != nullptr ? kBoundY : 0u) | (k != nullptr ? kBoundK : 0u);
}

void SeparateRowTarget(const std::uint8_t* source, std::size_t n, std::uint8_t* c, std::uint8_t* m,
                       std::uint8_t* y, std::uint8_t* k) {
  // One instantiation per set of bound plates keeps the test for null plates out of the loop.
  static constexpr std::array<RowFunction, 16> kRows = RowFunctions(std::make_index_sequence<16>());
  kRows[BoundSet(c, m, y, k)](source, n, c, m, y, k);
}

void SeparateRowStreamTarget(const std::uint8_t* source, std::size_t n, std::uint8_t* c,
                             std::uint8_t* m, std::uint8_t* y, std::uint8_t* k) {
  static constexpr std::array<RowFunction, 16> kRows =
      StreamRowFunctions(std::make_index_sequence<16>());
  kRows[BoundSet(c, m, y, k)](source, n, c, m, y, k);
}

}  // namespace HWY_NAMESPACE
}  // namespace Separation
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Separation {

HWY_EXPORT(SeparateRowTarget);
HWY_EXPORT(SeparateRowStreamTarget);

void SeparateRow(const std::uint8_t* source, std::size_t n, std::uint8_t* c, std::uint8_t* m,
                 std::uint8_t* y, std::uint8_t* k) {
  HWY_DYNAMIC_DISPATCH(SeparateRowTarget)(source, n, c, m, y, k);
}

void SeparateRowStreaming(const std::uint8_t* source, std::size_t n, std::uint8_t* c,
                          std::uint8_t* m, std::uint8_t* y, std::uint8_t* k) {
  HWY_DYNAMIC_DISPATCH(SeparateRowStreamTarget)(source, n, c, m, y, k);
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
