// How reading grows with what is read: a form of N components (read, then freed), and every page
// of an N-page TIFF loaded one page at a time as tintsep does. Both should grow linearly; the
// items-per-second figure stays flat across the sweep when they do.
//   bench_read_scaling [--benchmark_filter=Form|Tiff]

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Formats.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Filer.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Registry.h"
#include "vcl/Streams.h"

namespace {

// Builds a flat form: every image is a direct child of the root, with a unique name from Image1
// upwards, so the component count to expect is exactly count.
Vcl::TFormTree ImagesForm(int count) {
  Vcl::TFormTree tree;
  tree.Root.ClassName = "TForm";
  tree.Root.Name = "Big";
  tree.Root.Children.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Vcl::TFormObject image;
    image.ClassName = "TImage";
    image.Name = "Image" + std::to_string(i + 1);
    // Left cycles through 0 to 999, so positions stay small however large the form is.
    image.Properties.push_back({"Left", Vcl::TFormValue::Integer(i % 1000), 0});
    tree.Root.Children.push_back(std::move(image));
  }
  return tree;
}

void BM_ReadForm(benchmark::State& state) {
  Vcl::RegisterClass(Vcl::TImage::ClassInfo());
  const int count = static_cast<int>(state.range(0));
  // Built once outside the timed loop, so that only the reading of the tree is measured.
  const Vcl::TFormTree tree = ImagesForm(count);
  for (auto _ : state) {
    std::unique_ptr<Vcl::TComponent> form = Vcl::ReadAnyForm(tree, nullptr);
    if (form->GetComponentCount() != count) state.SkipWithError("components missing");
    // Frees the form inside the timed loop, so a teardown that grows faster than linearly would
    // show as well.
    form.reset();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadForm)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond);

// An N-page TIFF of 4 x 4 grey pages, as small as pages come, so that the directories dominate.
std::vector<std::uint8_t> PagesTiff(int pages) {
  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/bench-pages-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  // Only the unique name is needed; TIFFOpen opens the path again itself.
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  const std::uint8_t row[4] = {0, 85, 170, 255};
  // The tags are set anew for each page because TIFFWriteDirectory ends the current directory and
  // starts an empty one.
  for (int p = 0; p < pages; ++p) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // All four rows share one strip, which keeps the data of a page to a single block.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
      TIFFWriteScanline(tif, const_cast<std::uint8_t*>(row), y, 0);
    TIFFWriteDirectory(tif);
  }
  // Closing writes out what is still pending, so it has to come before the file is read back.
  TIFFClose(tif);
  Vcl::TFileStream file(path, Vcl::fmOpenRead);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.GetSize()));
  file.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  std::remove(path);
  return bytes;
}

void BM_TiffPages(benchmark::State& state) {
  Tintsep::RegisterPictureFormats();
  const int pages = static_cast<int>(state.range(0));
  Vcl::TMemoryStream stream(PagesTiff(pages));
  for (auto _ : state) {
    // The previous pass leaves the position wherever its last load ended, so counting starts from
    // a rewind.
    stream.SetPosition(0);
    const unsigned counted = Tintsep::ReadPictureInfo(stream).Pages;
    if (counted != static_cast<unsigned>(pages)) state.SkipWithError("pages miscounted");
    for (unsigned page = 0; page < counted; ++page) {
      // Has to be in place before the load below and lasts for this one page.
      const Tintsep::TScopedPage scoped(page);
      // Each page is loaded from the start of the stream, so any cost of finding a late page
      // counts in the result.
      stream.SetPosition(0);
      Vcl::TPicture picture;
      picture.LoadFromStream(stream);
      // Row 3 is the last of the four; using its address keeps the load from being optimised away.
      benchmark::DoNotOptimize(picture.GetBitmap()->GetScanline(3));
    }
  }
  state.SetItemsProcessed(state.iterations() * pages);
  // Counts the stream once per iteration, although every page load rewinds it.
  state.SetBytesProcessed(state.iterations() * stream.GetSize());
}
// If the time per page is constant, 20000 pages take twice as long as 10000 and the items per
// second stay level.
BENCHMARK(BM_TiffPages)->Arg(500)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
