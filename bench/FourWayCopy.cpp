// The four-way copy on the best SIMD target of this machine, chosen at run time like the kernel.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once for each further SIMD target, so the name has
// to resolve on the include path. The #undef above lets every such pass define it again.
#define HWY_TARGET_INCLUDE "FourWayCopy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "FourWayCopy.h"

HWY_BEFORE_NAMESPACE();
namespace Separation {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// With kStream, plate + i must be a multiple of the vector size for all four plates, because
// Stream needs aligned addresses; StoreU takes any address.
template <bool kStream, class D>
HWY_INLINE void Store4(D d, hn::Vec<D> v, std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
                       std::uint8_t* k, std::size_t i) {
  for (std::uint8_t* plate : {c, m, y, k}) {
    if constexpr (kStream) {
      hn::Stream(v, d, plate + i);
    } else {
      hn::StoreU(v, d, plate + i);
    }
  }
}

// Three vectors at a time with the plates taking turns per vector, as the kernel stores a chunk;
// one vector per step leaves the copy well short of the machine's speed.
template <bool kStream>
void CopyVectors(const std::uint8_t* HWY_RESTRICT source, std::size_t& i, std::size_t bytes,
                 std::uint8_t* HWY_RESTRICT c, std::uint8_t* HWY_RESTRICT m,
                 std::uint8_t* HWY_RESTRICT y, std::uint8_t* HWY_RESTRICT k) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  // i is the caller's own counter and never passes bytes, so the unsigned bytes - i cannot wrap.
  // With 32 lanes and 250 bytes, this loop stops at 192, the next at 224, and the last 26 bytes
  // are left to the caller.
  for (; bytes - i >= 3 * lanes; i += 3 * lanes) {
    const auto v0 = hn::LoadU(d, source + i);
    const auto v1 = hn::LoadU(d, source + i + lanes);
    const auto v2 = hn::LoadU(d, source + i + 2 * lanes);
    Store4<kStream>(d, v0, c, m, y, k, i);
    Store4<kStream>(d, v1, c, m, y, k, i + lanes);
    Store4<kStream>(d, v2, c, m, y, k, i + 2 * lanes);
  }
  for (; bytes - i >= lanes; i += lanes) Store4<kStream>(d, hn::LoadU(d, source + i), c, m, y, k, i);
}

void FourWayCopyTarget(const std::uint8_t* HWY_RESTRICT source, std::size_t bytes,
                       std::uint8_t* HWY_RESTRICT c, std::uint8_t* HWY_RESTRICT m,
                       std::uint8_t* HWY_RESTRICT y, std::uint8_t* HWY_RESTRICT k) {
  std::size_t i = 0;
  CopyVectors<false>(source, i, bytes, c, m, y, k);
  for (; i < bytes; ++i) c[i] = m[i] = y[i] = k[i] = source[i];
}

void FourWayCopyStreamingTarget(const std::uint8_t* HWY_RESTRICT source, std::size_t bytes,
                                std::uint8_t* HWY_RESTRICT c, std::uint8_t* HWY_RESTRICT m,
                                std::uint8_t* HWY_RESTRICT y, std::uint8_t* HWY_RESTRICT k) {
  const std::size_t lanes = hn::Lanes(hn::ScalableTag<std::uint8_t>());
  const auto misalign = [lanes](const std::uint8_t* p) {
    return reinterpret_cast<std::uintptr_t>(p) % lanes;
  };
  std::size_t i = 0;
  // One i moves all four plates, so they can only reach alignment together if their offsets agree.
  // The source may be aligned differently, since it is read with LoadU.
  if (lanes >= 16 && misalign(c) == misalign(m) && misalign(c) == misalign(y) &&
      misalign(c) == misalign(k)) {
    // Copies bytes singly up to the first vector boundary: plates 5 bytes past a 32-byte boundary
    // take 27 steps.
    for (; i < bytes && misalign(c + i) != 0; ++i) c[i] = m[i] = y[i] = k[i] = source[i];
    CopyVectors<true>(source, i, bytes, c, m, y, k);
    // Streaming stores are weakly ordered; the flush orders them before whatever is stored
    // afterwards.
    hwy::FlushStream();
  }
  // Starts at 0 when the plates are not aligned alike; after the streaming branch less than one
  // vector remains, so it falls through to the byte loop.
  CopyVectors<false>(source, i, bytes, c, m, y, k);
  for (; i < bytes; ++i) c[i] = m[i] = y[i] = k[i] = source[i];
}

}  // namespace HWY_NAMESPACE
}  // namespace Separation
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Separation {

// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH picks from; HWY_ONCE keeps it
// to a single pass.
HWY_EXPORT(FourWayCopyTarget);
HWY_EXPORT(FourWayCopyStreamingTarget);

void FourWayCopy(const std::uint8_t* source, std::size_t bytes, std::uint8_t* c, std::uint8_t* m,
                 std::uint8_t* y, std::uint8_t* k) {
  HWY_DYNAMIC_DISPATCH(FourWayCopyTarget)(source, bytes, c, m, y, k);
}

void FourWayCopyStreaming(const std::uint8_t* source, std::size_t bytes, std::uint8_t* c,
                          std::uint8_t* m, std::uint8_t* y, std::uint8_t* k) {
  HWY_DYNAMIC_DISPATCH(FourWayCopyStreamingTarget)(source, bytes, c, m, y, k);
}

}  // namespace Separation
#endif  // HWY_ONCE
