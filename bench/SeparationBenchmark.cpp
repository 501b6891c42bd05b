// Throughput of the separation pass with all four plates bound, against the four-way copy (the
// same memory traffic: 3 bytes read and 12 written per pixel) and against the scalar rule.

#include <benchmark/benchmark.h>
#include <hwy/aligned_allocator.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

#include "FourWayCopy.h"
#include "SeparationPass.h"

namespace Separation {
namespace {

// A square 24-bit picture in memory, rows padded to 4 bytes and the first row aligned as a bitmap's
// is, touched once before timing so that no page faults are measured.
class MemoryBitmap final : public RowSource {
 public:
  MemoryBitmap(std::int32_t side, std::uint32_t seed)
      : FSide(side), FStride((3 * static_cast<std::size_t>(side) + 3) / 4 * 4) {
    const std::size_t size = FStride * static_cast<std::size_t>(side);
    FBytes = hwy::AllocateAligned<std::uint8_t>(size);
    std::minstd_rand random(seed);
    for (std::size_t i = 0; i < size; ++i) FBytes[i] = static_cast<std::uint8_t>(random() >> 8);
  }
  std::int32_t RowCount() override { return FSide; }
  std::int32_t PixelsPerRow() override { return FSide; }
  std::uint8_t* RowAddress(std::int32_t i) override {
    return FBytes.get() + FStride * static_cast<std::size_t>(i);
  }

 private:
  std::int32_t FSide;
  std::size_t FStride;
  hwy::AlignedFreeUniquePtr<std::uint8_t[]> FBytes;
};

// The source and four plates of one benchmark.
struct Pictures {
  explicit Pictures(std::int32_t side)
      : Side(side),
        Source(side, 1),
        Plates{MemoryBitmap(side, 2), MemoryBitmap(side, 3), MemoryBitmap(side, 4),
               MemoryBitmap(side, 5)} {}
  std::int32_t Side;
  MemoryBitmap Source;
  std::array<MemoryBitmap, 4> Plates;
};

void Report(benchmark::State& state, std::int32_t side) {
  const auto pixels = static_cast<std::int64_t>(side) * side;
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * pixels * 15);
}

void BM_Pass(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  Pictures pictures(side);
  std::uint8_t* cursors[5] = {};
  PassRecord record;
  record.Source = &pictures.Source;
  record.Width = side;
  record.Height = side;
  record.SourceRow = &cursors[4];
  for (int p = 0; p < 4; ++p) {
    record.Plates[p] = &pictures.Plates[p];
    record.PlateRow[p] = &cursors[p];
  }
  for (auto _ : state) {
    RunPass(record);
    benchmark::ClobberMemory();
  }
  Report(state, side);
}

// Walks the rows as the pass does and runs `row` over each.
template <class RowFunction>
void EveryRow(Pictures& pictures, RowFunction row) {
  for (std::int32_t i = 0; i < pictures.Side; ++i) {
    row(pictures.Source.RowAddress(i), pictures.Plates[0].RowAddress(i),
        pictures.Plates[1].RowAddress(i), pictures.Plates[2].RowAddress(i),
        pictures.Plates[3].RowAddress(i));
  }
}

// Every row of the pictures through one row function of the kernel's signature.
template <void (*kRow)(const std::uint8_t*, std::size_t, std::uint8_t*, std::uint8_t*,
                       std::uint8_t*, std::uint8_t*)>
void BM_Rows(benchmark::State& state, bool bytes) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  Pictures pictures(side);
  const std::size_t n = (bytes ? 3 : 1) * static_cast<std::size_t>(side);
  for (auto _ : state) {
    EveryRow(pictures,
             [n](const std::uint8_t* source, std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
                 std::uint8_t* k) { kRow(source, n, c, m, y, k); });
    benchmark::ClobberMemory();
  }
  Report(state, side);
}

void BM_FourWayCopy(benchmark::State& state) { BM_Rows<FourWayCopy>(state, /*bytes=*/true); }
void BM_FourWayCopyStreaming(benchmark::State& state) {
  BM_Rows<FourWayCopyStreaming>(state, /*bytes=*/true);
}
void BM_PassCached(benchmark::State& state) { BM_Rows<SeparateRow>(state, /*bytes=*/false); }
void BM_PassStreaming(benchmark::State& state) {
  BM_Rows<SeparateRowStreaming>(state, /*bytes=*/false);
}
void BM_PassScalar(benchmark::State& state) { BM_Rows<SeparateRowScalar>(state, /*bytes=*/false); }

// 1024: the plates fit in the last-level cache; 2048 and 8192: they do not.
#define TINTSEP_SIDES ->Arg(8192)->Arg(2048)->Arg(1024)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Pass) TINTSEP_SIDES;
BENCHMARK(BM_PassCached) TINTSEP_SIDES;
BENCHMARK(BM_PassStreaming) TINTSEP_SIDES;
BENCHMARK(BM_FourWayCopy) TINTSEP_SIDES;
BENCHMARK(BM_FourWayCopyStreaming) TINTSEP_SIDES;
BENCHMARK(BM_PassScalar) TINTSEP_SIDES;
#undef TINTSEP_SIDES

}  // namespace
}  // namespace Separation

BENCHMARK_MAIN();
