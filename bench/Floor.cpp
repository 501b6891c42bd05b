// The floor of one whole run on this machine: the least work any tool must do to turn one picture
// file into four plate files, done the fastest way we know, for bench/compare.sh to time beside
// tintsep. Not a tool: it checks only what it needs not to crash on the benchmark's own pictures.
//   bench_floor bmp IN.bmp OUTDIR   maps the 24-bit BMP, fallocates and maps four BMP plates,
//                                   separates into them on every core (which faults their pages
//                                   in on every core: faulting them in first measured 0.55 s
//                                   against 0.28 s without)
//   bench_floor png IN.png OUTDIR   inflates the whole image data at once (ISA-L; libdeflate in
//                                   a build without it), unfilters, separates on every core into
//                                   grey rows, deflates the four plates ("up" filter, ISA-L level 1
//                                   as tintsep; zlib level 1, RLE without it) in slices on every
//                                   core and writes them
//   bench_floor bmp-fsync|png-fsync ...   the same, each plate file fsynced before it is closed, as
//                                   tintsep does before it commits a picture's files
//   bench_floor png-decode IN.png   the decode floor: inflates the image data on one thread,
//                                   streaming chunk by chunk (ISA-L, zlib in a build without it)
//                                   into memory touched before the clock starts; prints seconds
//   bench_floor jpeg-decode IN.jpeg the same for a JPEG, decoded by libjpeg-turbo as tintsep's
//                                   reader asks it (BGR, the accurate DCT), on one thread
// Threads: as many as the CPUs this process may run on (taskset).

#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#ifdef TINTSEP_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// After <cstdio>: libjpeg's header needs FILE and size_t.
#include <jpeglib.h>

#include "SeparationPass.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_floor: %s\n", what.c_str());
  std::exit(1);
}

unsigned Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs body(i) for i in [0, n) on every core, in blocks taken in order.
template <class Body>
void ParallelFor(std::size_t n, Body body) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < n;) body(i);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < Cores(); ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("cannot open " + path);
  struct stat st;
  fstat(fd, &st);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Fail("cannot read " + path);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return bytes;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr const char* kInks[4] = {"C", "M", "Y", "K"};

bool g_sync = false;  // fsync every plate file before closing it

// The plates' files are made durable on four threads, as tintsep's writers do.
void SyncAll(const int (&fds)[4]) {
  if (!g_sync) return;
  ParallelFor(4, [&](std::size_t p) {
    if (fsync(fds[p]) != 0) Fail("cannot fsync a plate");
  });
}

// Rows in blocks of this many, one block per task.
constexpr std::size_t kRowsPerTask = 64;

// A file mapped privately, read-only: its pages are the page cache's, never copied.
struct TMapped {
  const std::uint8_t* Bytes = nullptr;
  std::size_t Size = 0;
  const std::uint8_t& operator[](std::size_t i) const { return Bytes[i]; }
  std::size_t size() const { return Size; }
  const std::uint8_t* data() const { return Bytes; }
};

TMapped MapFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("cannot open " + path);
  struct stat st;
  fstat(fd, &st);
  TMapped mapped;
  mapped.Size = static_cast<std::size_t>(st.st_size);
  void* p = mmap(nullptr, mapped.Size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) Fail("cannot map " + path);
  close(fd);
  mapped.Bytes = static_cast<const std::uint8_t*>(p);
  return mapped;
}

int FloorBmp(const std::string& in, const std::string& dir) {
  const TMapped file = MapFile(in);
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || file[28] != 24)
    Fail("not a 24-bit BMP");
  const std::uint32_t offset = Le32(&file[10]);
  const auto width = static_cast<std::int32_t>(Le32(&file[18]));
  const auto height = static_cast<std::int32_t>(Le32(&file[22]));
  const std::size_t stride = (3 * static_cast<std::size_t>(width) + 3) / 4 * 4;
  const std::size_t size = 54 + stride * static_cast<std::size_t>(height);
  if (height <= 0 || offset + stride * static_cast<std::size_t>(height) > file.size())
    Fail("cut BMP");

  std::uint8_t* plates[4];
  int fds[4];
  for (int p = 0; p < 4; ++p) {
    const std::string path = dir + "/floor-" + kInks[p] + ".bmp";
    fds[p] = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fds[p] < 0) Fail("cannot create " + path);
    if (posix_fallocate(fds[p], 0, static_cast<off_t>(size)) != 0) Fail("cannot allocate " + path);
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fds[p], 0);
    if (map == MAP_FAILED) Fail("cannot map " + path);
    plates[p] = static_cast<std::uint8_t*>(map);
    std::memcpy(plates[p], file.data(), 54);
    PutLe32(plates[p] + 2, static_cast<std::uint32_t>(size));
    PutLe32(plates[p] + 10, 54);
    PutLe32(plates[p] + 14, 40);
    PutLe32(plates[p] + 30, 0);
    PutLe32(plates[p] + 34, static_cast<std::uint32_t>(size - 54));
  }
  const std::size_t rows = static_cast<std::size_t>(height);
  ParallelFor((rows + kRowsPerTask - 1) / kRowsPerTask, [&](std::size_t task) {
    for (std::size_t y = task * kRowsPerTask; y < rows && y < (task + 1) * kRowsPerTask; ++y) {
      Separation::SeparateRow(file.data() + offset + y * stride, static_cast<std::size_t>(width),
                              plates[0] + 54 + y * stride, plates[1] + 54 + y * stride,
                              plates[2] + 54 + y * stride, plates[3] + 54 + y * stride);
    }
  });
  for (int p = 0; p < 4; ++p) munmap(plates[p], size);
  SyncAll(fds);
  for (int fd : fds) close(fd);
  return 0;
}

// PNG's "up" filter type and the reconstruction of every filter type.
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void Unfilter(std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes) {
  constexpr std::size_t bpp = 3;
  static const std::uint8_t kZero[bpp] = {};
  const std::size_t head = std::min(bpp, bytes);
  switch (row[-1]) {
    case 1:
      for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      if (prior)
        for (std::size_t i = 0; i < bytes; ++i)
          row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior ? prior[i] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + (a + b) / 2);
      }
      break;
    case 4:
      for (std::size_t i = 0; i < head; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + (prior ? prior[i] : kZero[i]));
      }
      for (std::size_t i = bpp; i < bytes; ++i) {
        const int b = prior ? prior[i] : 0, c = prior ? prior[i - bpp] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - bpp], b, c));
      }
      break;
    default:
      break;
  }
}

int FloorPng(const std::string& in, const std::string& dir) {
  const std::vector<std::uint8_t> file = ReadFile(in);
  if (file.size() < 33 || file[25] != 2 || file[24] != 8) Fail("not an 8-bit RGB PNG");
  const std::uint32_t width = Be32(&file[16]), height = Be32(&file[20]);
  std::vector<std::uint8_t> idat;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = Be32(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      idat.insert(idat.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(width);
  std::vector<std::uint8_t> pixels(rowBytes * height);
#ifdef TINTSEP_HAVE_ISAL
  {
    inflate_state state;
    isal_inflate_init(&state);
    state.crc_flag = ISAL_ZLIB;
    state.next_in = idat.data();
    state.avail_in = static_cast<std::uint32_t>(idat.size());
    state.next_out = pixels.data();
    state.avail_out = static_cast<std::uint32_t>(pixels.size());
    if (isal_inflate_stateless(&state) != ISAL_DECOMP_OK || state.avail_out != 0)
      Fail("bad image data");
  }
#else
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  if (libdeflate_zlib_decompress(inflater, idat.data(), idat.size(), pixels.data(), pixels.size(),
                                 &got) != LIBDEFLATE_SUCCESS ||
      got != pixels.size())
    Fail("bad image data");
  libdeflate_free_decompressor(inflater);
#endif
  for (std::uint32_t y = 0; y < height; ++y) {
    Unfilter(&pixels[y * rowBytes + 1], y ? &pixels[(y - 1) * rowBytes + 1] : nullptr,
             rowBytes - 1);
  }

  // Grey rows, one byte a pixel: separate into 24-bit rows a task at a time, keep byte 0 of each
  // pixel.
  const std::size_t greyBytes = 1 + static_cast<std::size_t>(width);
  std::vector<std::vector<std::uint8_t>> grey(4, std::vector<std::uint8_t>(greyBytes * height));
  const std::size_t tasks = (height + kRowsPerTask - 1) / kRowsPerTask;
  ParallelFor(tasks, [&](std::size_t task) {
    std::vector<std::uint8_t> rows[4];
    for (auto& r : rows) r.resize(3 * static_cast<std::size_t>(width));
    for (std::size_t y = task * kRowsPerTask; y < height && y < (task + 1) * kRowsPerTask; ++y) {
      Separation::SeparateRow(&pixels[y * rowBytes + 1], width, rows[0].data(), rows[1].data(),
                              rows[2].data(), rows[3].data());
      for (int p = 0; p < 4; ++p) {
        std::uint8_t* g = &grey[p][y * greyBytes];
        g[0] = 2;  // "up"
        for (std::uint32_t x = 0; x < width; ++x) g[1 + x] = rows[p][3 * x];
      }
    }
  });
  // Slices of about 1 MiB deflated on their own, as tintsep's writer cuts them.
  const std::size_t rowsPerSlice = std::max<std::size_t>(1, (1u << 20) / greyBytes);
  const std::size_t slices = (height + rowsPerSlice - 1) / rowsPerSlice;
  std::vector<std::vector<std::uint8_t>> out(4 * slices);
  ParallelFor(4 * slices, [&](std::size_t job) {
    const std::vector<std::uint8_t>& g = grey[job / slices];
    const std::size_t y0 = job % slices * rowsPerSlice;
    const std::size_t y1 = std::min<std::size_t>(height, y0 + rowsPerSlice);
    std::vector<std::uint8_t> filtered((y1 - y0) * greyBytes);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = &g[y * greyBytes];
      std::uint8_t* f = &filtered[(y - y0) * greyBytes];
      f[0] = row[0];
      for (std::size_t i = 1; i < greyBytes; ++i) {
        f[i] = static_cast<std::uint8_t>(row[i] - (y ? row[i - greyBytes] : 0));
      }
    }
    std::vector<std::uint8_t>& o = out[job];
#ifdef TINTSEP_HAVE_ISAL
    std::vector<std::uint8_t> level(ISAL_DEF_LVL1_DEFAULT);
    isal_zstream z;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = level.data();
    z.level_buf_size = static_cast<std::uint32_t>(level.size());
    z.flush = SYNC_FLUSH;
    o.resize(filtered.size() + filtered.size() / 2 + 1024);
    z.next_in = filtered.data();
    z.avail_in = static_cast<std::uint32_t>(filtered.size());
    z.next_out = o.data();
    z.avail_out = static_cast<std::uint32_t>(o.size());
    if (isal_deflate(&z) != COMP_OK || z.avail_in != 0) Fail("deflate failed");
    o.resize(o.size() - z.avail_out);
#else
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE);
    o.resize(deflateBound(&z, filtered.size()) + 16);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>((y1 - y0) * greyBytes);
    z.next_out = o.data();
    z.avail_out = static_cast<uInt>(o.size());
    deflate(&z, Z_SYNC_FLUSH);
    o.resize(o.size() - z.avail_out);
    deflateEnd(&z);
#endif
  });
  int fds[4];
  for (int p = 0; p < 4; ++p) {
    const std::string path = dir + "/floor-" + kInks[p] + ".png";
    fds[p] = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fds[p] < 0) Fail("cannot create " + path);
    for (std::size_t s = 0; s < slices; ++s) {
      const auto& o = out[p * slices + s];
      if (write(fds[p], o.data(), o.size()) != static_cast<ssize_t>(o.size()))
        Fail("cannot write " + path);
    }
  }
  SyncAll(fds);
  for (int fd : fds) close(fd);
  return 0;
}

// Memory of size bytes, every page written, so that no fault is timed.
std::vector<std::uint8_t> Touched(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; i += 4096) bytes[i] = 1;
  return bytes;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int DecodePng(const std::string& in) {
  const std::vector<std::uint8_t> file = ReadFile(in);
  if (file.size() < 33 || file[25] != 2 || file[24] != 8) Fail("not an 8-bit RGB PNG");
  const std::uint32_t width = Be32(&file[16]), height = Be32(&file[20]);
  std::vector<std::uint8_t> pixels = Touched((1 + 3 * std::size_t{width}) * height);
  std::size_t got = 0;
  const auto start = std::chrono::steady_clock::now();
#ifdef TINTSEP_HAVE_ISAL
  inflate_state s;
  isal_inflate_init(&s);
  s.crc_flag = ISAL_ZLIB;
  s.next_out = pixels.data();
  s.avail_out = static_cast<std::uint32_t>(pixels.size());
  for (std::size_t at = 8; at + 12 <= file.size() && s.block_state != ISAL_BLOCK_FINISH;) {
    const std::uint32_t length = Be32(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      s.next_in = const_cast<std::uint8_t*>(&file[at + 8]);
      s.avail_in = length;
      if (isal_inflate(&s) != ISAL_DECOMP_OK) Fail("bad image data");
    }
    at += 12 + length;
  }
  got = pixels.size() - s.avail_out;
#else
  z_stream z{};
  inflateInit(&z);
  z.next_out = pixels.data();
  z.avail_out = static_cast<uInt>(pixels.size());
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = Be32(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      z.next_in = const_cast<std::uint8_t*>(&file[at + 8]);
      z.avail_in = length;
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END) Fail("bad image data");
    }
    at += 12 + length;
  }
  got = pixels.size() - z.avail_out;
  inflateEnd(&z);
#endif
  const double seconds = Since(start);
  if (got != pixels.size()) Fail("short image data");
  std::printf("%.4f\n", seconds);
  return 0;
}

int DecodeJpeg(const std::string& in) {
  const std::vector<std::uint8_t> file = ReadFile(in);
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) Fail("not a JPEG");
  info.out_color_space = JCS_EXT_BGR;
  info.dct_method = JDCT_ISLOW;
  const std::size_t stride = 3 * std::size_t{info.image_width};
  std::vector<std::uint8_t> pixels = Touched(stride * info.image_height);
  const auto start = std::chrono::steady_clock::now();
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[16];
    const JDIMENSION n = std::min<JDIMENSION>(16, info.output_height - info.output_scanline);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = &pixels[(info.output_scanline + i) * stride];
    jpeg_read_scanlines(&info, rows, n);
  }
  jpeg_finish_decompress(&info);
  const double seconds = Since(start);
  jpeg_destroy_decompress(&info);
  std::printf("%.4f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "png-decode") return DecodePng(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "jpeg-decode") return DecodeJpeg(argv[2]);
  if (argc != 4)
    Fail("usage: bench_floor bmp|png|bmp-fsync|png-fsync IN OUTDIR, or png-decode|jpeg-decode IN");
  std::string mode = argv[1];
  if (mode.ends_with("-fsync")) {
    g_sync = true;
    mode.erase(mode.size() - 6);
  }
  if (mode == "bmp") return FloorBmp(argv[2], argv[3]);
  if (mode == "png") return FloorPng(argv[2], argv[3]);
  Fail("unknown mode " + mode);
}
