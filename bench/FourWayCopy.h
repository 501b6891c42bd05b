#pragma once
// The physical limit of the separation pass: the same memory traffic without the arithmetic.

#include <cstddef>
#include <cstdint>

namespace Separation {

// Copies `bytes` bytes of `source` into each of the four rows, reading each vector of the source
// once and storing it four times, with the vector width and store kind of the row kernel.
void FourWayCopy(const std::uint8_t* source, std::size_t bytes, std::uint8_t* c, std::uint8_t* m,
                 std::uint8_t* y, std::uint8_t* k);

// The same with streaming stores, which bypass the cache, where the four rows are aligned alike.
void FourWayCopyStreaming(const std::uint8_t* source, std::size_t bytes, std::uint8_t* c,
                          std::uint8_t* m, std::uint8_t* y, std::uint8_t* k);

}  // namespace Separation
