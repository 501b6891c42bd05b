// The four-way copy on the best SIMD target of this machine, chosen at run time like the kernel.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "FourWayCopy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "FourWayCopy.h"

HWY_BEFORE_NAMESPACE();
namespace Separation {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void FourWayCopyTarget(const std::uint8_t* HWY_RESTRICT source, std::size_t bytes,
                       std::uint8_t* HWY_RESTRICT c, std::uint8_t* HWY_RESTRICT m,
                       std::uint8_t* HWY_RESTRICT y, std::uint8_t* HWY_RESTRICT k) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t i = 0;
  // Three vectors at a time with the plates taking turns per vector, as the kernel stores a chunk;
  // one vector per step leaves the copy well short of the machine's speed.
  for (; bytes - i >= 3 * lanes; i += 3 * lanes) {
    const auto v0 = hn::LoadU(d, source + i);
    const auto v1 = hn::LoadU(d, source + i + lanes);
    const auto v2 = hn::LoadU(d, source + i + 2 * lanes);
    for (std::uint8_t* plate : {c, m, y, k}) hn::StoreU(v0, d, plate + i);
    for (std::uint8_t* plate : {c, m, y, k}) hn::StoreU(v1, d, plate + i + lanes);
    for (std::uint8_t* plate : {c, m, y, k}) hn::StoreU(v2, d, plate + i + 2 * lanes);
  }
  for (; bytes - i >= lanes; i += lanes) {
    const auto v = hn::LoadU(d, source + i);
    for (std::uint8_t* plate : {c, m, y, k}) hn::StoreU(v, d, plate + i);
  }
  for (; i < bytes; ++i) c[i] = m[i] = y[i] = k[i] = source[i];
}

}  // namespace HWY_NAMESPACE
}  // namespace Separation
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Separation {

HWY_EXPORT(FourWayCopyTarget);

void FourWayCopy(const std::uint8_t* source, std::size_t bytes, std::uint8_t* c, std::uint8_t* m,
                 std::uint8_t* y, std::uint8_t* k) {
  HWY_DYNAMIC_DISPATCH(FourWayCopyTarget)(source, bytes, c, m, y, k);
}

}  // namespace Separation
#endif  // HWY_ONCE
