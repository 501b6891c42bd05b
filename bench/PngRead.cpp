// Seconds to read PNG files through the reader's two routes, libspng row by row and the
// streaming route (the inflate on the calling thread, the unfiltering on another), warm: the
// median of several rounds; and the floor under both, the image data alone inflated on one thread
// through the deflate facade into memory already touched.
//   bench_png_read [--rounds N] FILE|DIRECTORY...   a directory gives its *.png but x* (broken)
// Every file is read into memory first; a round reads each of them once through each route.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Formats.h"
#include "internal/Deflate.h"
#include "internal/Png.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"

namespace {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  Vcl::TFileStream file(path, Vcl::fmOpenRead);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.GetSize()));
  file.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

double Round(std::vector<Vcl::TMemoryStream>& files) {
  const auto start = std::chrono::steady_clock::now();
  for (Vcl::TMemoryStream& stream : files) {
    stream.SetPosition(0);
    Vcl::TPicture picture;
    try {
      picture.LoadFromStream(stream);
    } catch (const Vcl::Exception& e) {
      std::fprintf(stderr, "bench_png_read: %s\n", e.Message().c_str());
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A file's image data chunks, and the room its inflated rows take (at most).
struct TImageData {
  std::vector<std::pair<const std::uint8_t*, std::size_t>> Chunks;
  std::vector<std::uint8_t> Out;
};

TImageData ImageData(const std::vector<std::uint8_t>& file) {
  TImageData data;
  std::uint64_t size = 0;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = Big32(&file[at]);
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                           file.begin() + static_cast<std::ptrdiff_t>(at) + 8);
    if (at + 12 + length > file.size()) break;
    if (type == "IHDR" && length >= 13) {
      // Rows of up to 8 bytes a pixel and their filter bytes: room enough for any colour type.
      size = (std::uint64_t{Big32(&file[at + 8])} * 8 + 1) * Big32(&file[at + 12]);
    }
    if (type == "IDAT") data.Chunks.emplace_back(&file[at + 8], length);
    at += 12 + length;
  }
  data.Out.assign(size, 1);  // touched
  return data;
}

double Floor(std::vector<TImageData>& images) {
  const auto start = std::chrono::steady_clock::now();
  for (TImageData& image : images) {
    Tintsep::Detail::TInflater inflater;
    std::size_t written = 0;
    for (const auto& [data, size] : image.Chunks) {
      inflater.Input(data, size);
      while (inflater.InputLeft() > 0 &&
             inflater.Inflate(image.Out.data() + written, image.Out.size() - written, written) ==
                 Tintsep::Detail::TInflater::TStatus::More) {
      }
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::stoi(argv[++i]));
    } else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::directory_iterator(a)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".png" && name[0] != 'x') paths.push_back(e.path().string());
      }
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: bench_png_read [--rounds N] FILE|DIRECTORY...\n");
    return 2;
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Vcl::TMemoryStream> files;
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<TImageData> images;
  for (const std::string& p : paths) {
    bytes.push_back(ReadFile(p));
    files.emplace_back(bytes.back());
  }
  for (const auto& b : bytes) images.push_back(ImageData(b));
  Tintsep::RegisterPictureFormats();
  std::printf("%zu files, median of %d rounds\n", files.size(), rounds);
  for (const bool whole : {false, true}) {
    Tintsep::Detail::SetPngWholeStreamFrom(whole ? 0 : UINT64_MAX);
    std::vector<double> times;
    Round(files);  // warm
    for (int r = 0; r < rounds; ++r) times.push_back(Round(files));
    std::sort(times.begin(), times.end());
    std::printf("%-14s %8.3f s\n", whole ? "streaming" : "libspng", times[times.size() / 2]);
  }
  std::vector<double> times;
  Floor(images);  // warm
  for (int r = 0; r < rounds; ++r) times.push_back(Floor(images));
  std::sort(times.begin(), times.end());
  std::printf("%-14s %8.3f s\n", "inflate alone", times[times.size() / 2]);
  return 0;
}
