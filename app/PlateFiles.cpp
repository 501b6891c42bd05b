#include "PlateFiles.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "Input.h"
#include "Output.h"
#include "Parallel.h"

namespace Tintsep {

namespace {

// Runs the four jobs at once, as far as there are threads, and raises the first failure after
// all have ended.
void RunFour(const std::array<std::function<void()>, 4>& jobs) {
  RunOnPool(0, 4, 4, {}, [&](std::uint32_t i, std::size_t) {
    if (jobs[i]) jobs[i]();
  });
}

}  // namespace

void WritePlates(TPlateFormat format, const TPlates& plates, const TStreams& streams, int threads,
                 const TWriteInfo& info, const std::array<bool, 4>& in_file,
                 const TRowsReady& ready) {
  const int chosen = static_cast<int>(
      std::count_if(streams.begin(), streams.end(), [](const Vcl::TStream* s) { return s; }));
  if (chosen == 0) return;
  if (format == TPlateFormat::Png && chosen == 4) {
    WritePlatesPng(plates, streams, threads, info, ready);
    return;
  }
  // The chosen ones at once, sharing the threads.
  const int each = std::max(1, threads / chosen);
  std::array<std::function<void()>, 4> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs[i] = [&, i] {
      if (streams[i] == nullptr) return;
      switch (format) {
        case TPlateFormat::Png:
          WritePlatePng(*plates[i], *streams[i], each, info, ready);
          return;
        case TPlateFormat::Tiff:
          WritePlateTiff(*plates[i], *streams[i], each, info, ready);
          return;
        case TPlateFormat::Bmp: {
          // The plates' own bytes, as the bitmap stores them, with the resolution set.
          if (in_file[i]) {
            // Already there: the plate's rows are its file's.
            streams[i]->Seek(0, Vcl::TSeekOrigin::soEnd);
            SetBmpResolution(*streams[i], 0, info.XDpi, info.YDpi);
            return;
          }
          const std::int64_t start = streams[i]->GetPosition();
          plates[i]->SaveToStream(*streams[i]);
          SetBmpResolution(*streams[i], start, info.XDpi, info.YDpi);
          return;
        }
      }
    };
  }
  RunFour(jobs);
}

void CheckPlatesFit(const TSeparateOptions& options, const std::vector<TOutputName>& names,
                    std::uint64_t width, std::uint64_t height) {
  if (options.Format != TPlateFormat::Bmp || names.empty() ||
      std::count(options.Plates.begin(), options.Plates.end(), true) == 0) {
    return;
  }
  constexpr std::uint64_t kMostBytes = 0xFFFFFFFFu;
  const std::uint64_t bytes = 54 + (3 * width + 3) / 4 * 4 * height;
  if (bytes <= kMostBytes) return;
  const std::string file =
      options.ToStdout ? std::string("standard output") : options.OutputDir + "/" + names[0].Name;
  throw EInputError(file + ": a BMP plate of " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels takes " + std::to_string(bytes) +
                    " bytes, over the " + std::to_string(kMostBytes) +
                    " a BMP file can hold (--format png or tiff can)");
}

void MakePlatesInFiles(const TStreams& streams, std::int32_t width, std::int32_t height,
                       std::array<std::unique_ptr<Vcl::TBitmap>, 4>& plates,
                       std::array<bool, 4>& in_file) {
  // BMP plates are made in their files where the system can: no memory of their own, and no copy
  // to write. Measured on an 8192 x 8192 BMP, 15 cores, ext4 on a virtual disk (seconds, median
  // of 9 runs taking turns, 5 for the unsynced; cold: after 6 s of rest):
  //   plates                               warm   cold   unsynced warm   unsynced cold   peak anon
  //   in memory, then written out          1.55   1.74        0.48            0.75         960 MiB
  //   in their files (fallocate, mapped)   1.48   1.66        0.34            0.57         192 MiB
  // Either way most of it is the disk taking 768 MiB before the commit; unsynced is the same run
  // under eatmydata, which makes every sync return at once. Then, with the picture mapped too,
  // the four files mapped and faulted in one after the other, then all at once (unsynced, median
  // of 7 warm, 5 cold, taking turns, 13 cores):
  //   one after the other                                  0.30            0.45
  //   all at once                                          0.24            0.32
  std::array<TFdStream*, 4> files{};
  for (int i = 0; i < 4; ++i) files[i] = dynamic_cast<TFdStream*>(streams[i]);
  // The four at once, each faulted in on threads of its own.
  std::array<std::unique_ptr<Vcl::TBitmap>, 4> mapped;
  std::array<int, 4> errors{};
  RunOnPool(0, 4, 4, {}, [&](std::uint32_t i, std::size_t) {
    if (files[i] == nullptr) return;
    mapped[i] = std::make_unique<Vcl::TBitmap>();
    errors[i] = mapped[i]->SetSizeInFile(files[i]->GetHandle(), width, height);
  });
  for (int i = 0; i < 4; ++i) {
    if (files[i] == nullptr) continue;
    if (errors[i] == ENOSPC || errors[i] == EDQUOT) {
      throw EOutputError("cannot write " + files[i]->GetPath() + ": " + ErrnoText(errors[i]));
    }
    // Otherwise, where the file system cannot, the plate is written out as before.
    if (errors[i] != 0) continue;
    plates[i] = std::move(mapped[i]);
    in_file[i] = true;
  }
}

}  // namespace Tintsep
