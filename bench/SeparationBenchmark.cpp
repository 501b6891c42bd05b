// Throughput of the separation pass with all four plates bound, against the four-way copy (the
// same memory traffic: 3 bytes read and 12 written per pixel) and against the scalar rule.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "FourWayCopy.h"
#include "SeparationPass.h"

namespace Separation {
namespace {

// A square 24-bit picture in memory, rows padded to 4 bytes, touched once before timing so that
// no page faults are measured.
class MemoryBitmap final : public RowSource {
 public:
  MemoryBitmap(std::int32_t side, std::uint32_t seed)
      : FSide(side), FStride((3 * static_cast<std::size_t>(side) + 3) / 4 * 4) {
    FBytes.resize(FStride * static_cast<std::size_t>(side));
    std::minstd_rand random(seed);
    for (std::uint8_t& byte : FBytes) byte = static_cast<std::uint8_t>(random() >> 8);
  }
  std::int32_t RowCount() override { return FSide; }
  std::int32_t PixelsPerRow() override { return FSide; }
  std::uint8_t* RowAddress(std::int32_t i) override {
    return FBytes.data() + FStride * static_cast<std::size_t>(i);
  }

 private:
  std::int32_t FSide;
  std::size_t FStride;
  std::vector<std::uint8_t> FBytes;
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

void BM_FourWayCopy(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  Pictures pictures(side);
  const std::size_t bytes = 3 * static_cast<std::size_t>(side);
  for (auto _ : state) {
    EveryRow(pictures,
             [bytes](const std::uint8_t* source, std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
                     std::uint8_t* k) { FourWayCopy(source, bytes, c, m, y, k); });
    benchmark::ClobberMemory();
  }
  Report(state, side);
}

void BM_PassScalar(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  Pictures pictures(side);
  const auto pixels = static_cast<std::size_t>(side);
  for (auto _ : state) {
    EveryRow(pictures,
             [pixels](const std::uint8_t* source, std::uint8_t* c, std::uint8_t* m, std::uint8_t* y,
                      std::uint8_t* k) { SeparateRowScalar(source, pixels, c, m, y, k); });
    benchmark::ClobberMemory();
  }
  Report(state, side);
}

BENCHMARK(BM_Pass)->Arg(8192)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourWayCopy)->Arg(8192)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassScalar)->Arg(8192)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Separation

BENCHMARK_MAIN();
