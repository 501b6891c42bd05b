// Seconds to read PNG files through the reader's two routes, libspng row by row and the
// whole-stream route (libdeflate), one thread, warm: the median of several rounds.
//   bench_png_read [--rounds N] FILE|DIRECTORY...   a directory gives its *.png but x* (broken)
// Every file is read into memory first; a round reads each of them once through each route.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Formats.h"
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
  for (const std::string& p : paths) files.emplace_back(ReadFile(p));
  Tintsep::RegisterPictureFormats();
  std::printf("%zu files, median of %d rounds\n", files.size(), rounds);
  for (const bool whole : {false, true}) {
    Tintsep::Detail::SetPngWholeStreamFrom(whole ? 0 : UINT64_MAX);
    std::vector<double> times;
    Round(files);  // warm
    for (int r = 0; r < rounds; ++r) times.push_back(Round(files));
    std::sort(times.begin(), times.end());
    std::printf("%-14s %8.3f s\n", whole ? "whole-stream" : "libspng", times[times.size() / 2]);
  }
  return 0;
}
