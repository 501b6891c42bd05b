// Seconds and bytes to write the four plates of each picture as PNG (or as TIFF with --tiff), one
// thread, warm (the median of several rounds), for each deflate library and level the writer can
// take:
//   bench_png_write [--rounds N] [--tiff] FILE...
// The plates are separated once by the rule; only the writer is timed.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Formats.h"
#include "internal/Deflate.h"
#include "internal/Png.h"
#include "internal/Tiff.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace {

using Plates = std::array<std::unique_ptr<Vcl::TBitmap>, 4>;

// The four plates, each ink in byte 0 of its pixels, as the separation leaves them.
Plates Separate(const Vcl::TBitmap& picture) {
  const int w = picture.GetWidth(), h = picture.GetHeight();
  Plates plates;
  for (auto& p : plates) {
    p = std::make_unique<Vcl::TBitmap>();
    // Three bytes a pixel, which the 3 * x indexing below relies on.
    p->SetPixelFormat(Vcl::pf24bit);
    p->SetSize(w, h);
  }
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = picture.GetScanline(y);
    std::array<std::uint8_t*, 4> d;
    for (int i = 0; i < 4; ++i) d[i] = plates[i]->GetScanline(y);
    for (int x = 0; x < w; ++x) {
      // The picture must already be pf24bit, with its bytes in blue, green, red order; main
      // converts it before calling.
      const int b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
      const int m = std::max({r, g, b});
      // The largest channel sets the black, and the other inks are measured from it: r 200, g 150,
      // b 50 gives m 200 and inks 0, 50, 150 and 55. Every result stays within 0 to 255, so the
      // cast below loses nothing.
      const int ink[4] = {m - r, m - g, m - b, 255 - m};
      for (int i = 0; i < 4; ++i) {
        d[i][3 * x] = d[i][3 * x + 1] = d[i][3 * x + 2] = static_cast<std::uint8_t>(ink[i]);
      }
    }
  }
  return plates;
}

// One row of the comparison: the label printed and the three deflate settings handed to the PNG or
// TIFF writer.
struct TChoice {
  const char* Name;
  Tintsep::Detail::TDeflateLibrary Library;
  int Level;
  int Strategy;
};

}  // namespace

int main(int argc, char** argv) {
  using Tintsep::Detail::TDeflateLibrary;
  int rounds = 3;
  bool tiff = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      // At least one round, so that the median below has an element to read. A --rounds given
      // last, without a number, is taken as a path instead.
      rounds = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--tiff") {
      tiff = true;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: bench_png_write [--rounds N] [--tiff] FILE...\n");
    return 2;
  }
  std::vector<TChoice> choices = {{"zlib 1 RLE", TDeflateLibrary::Zlib, 1, Z_RLE}};
  // The ISA-L rows appear only where the build has that library; otherwise zlib is measured alone.
  if (Tintsep::Detail::kHaveIsal) {
    choices.push_back({"ISA-L 0", TDeflateLibrary::Isal, 0, 0});
    choices.push_back({"ISA-L 1", TDeflateLibrary::Isal, 1, 0});
    choices.push_back({"ISA-L 2", TDeflateLibrary::Isal, 2, 0});
    choices.push_back({"ISA-L 3", TDeflateLibrary::Isal, 3, 0});
  }
  Tintsep::RegisterPictureFormats();
  for (const std::string& path : paths) {
    Vcl::TPicture picture;
    picture.LoadFromFile(path);
    Vcl::TBitmap bitmap;
    bitmap.Assign(*picture.GetBitmap());
    // Separate reads three bytes a pixel, so whatever format the file loaded as is converted
    // first.
    bitmap.SetPixelFormat(Vcl::pf24bit);
    const Plates plates = Separate(bitmap);
    for (const TChoice& c : choices) {
      std::vector<double> times;
      std::size_t bytes = 0;
      for (int r = 0; r < rounds; ++r) {
        // New streams every round, so each write starts from empty output and the sizes do not add
        // up over rounds.
        std::array<Vcl::TMemoryStream, 4> outs;
        std::vector<Tintsep::Detail::TPngImage> images;
        // The entries hold plain pointers to the plates and streams, both of which must outlive
        // the write.
        for (int i = 0; i < 4; ++i) images.push_back({plates[i].get(), &outs[i], 1});
        Tintsep::Detail::TPngOptions options;
        options.Deflate = c.Library;
        options.Level = c.Level;
        options.Strategy = c.Strategy;
        // The clock starts after the streams and options are set up, leaving only the encoding
        // between the two readings.
        const auto start = std::chrono::steady_clock::now();
        if (tiff) {
          const Tintsep::Detail::TDeflateOptions deflate = {c.Library, c.Level, c.Strategy, true};
          for (int i = 0; i < 4; ++i) {
            Tintsep::Detail::WritePlateTiffWith(*plates[i], outs[i], /*threads=*/1, {}, deflate);
          }
        } else {
          Tintsep::Detail::WritePngImages(images, /*threads=*/1, options);
        }
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Reset each round, so the figure printed is the four plates of the last round rather than
        // a sum over rounds.
        bytes = 0;
        for (auto& o : outs) bytes += o.GetBytes().size();
      }
      // Sorted for the median; an even number of rounds takes the upper middle one, index 2 of 4.
      std::sort(times.begin(), times.end());
      std::printf("%-40s %5dx%-5d %-12s %7.4f s %11.1f kB\n", path.c_str(), bitmap.GetWidth(),
                  bitmap.GetHeight(), c.Name, times[times.size() / 2], bytes / 1e3);
      // Shows each result as it is ready even when the output goes to a pipe or file.
      std::fflush(stdout);
    }
  }
  return 0;
}
