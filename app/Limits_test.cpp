// The built tintsep at the system's limits: threads it cannot start, files that claim far more
// pixels than they hold, sub-byte tiles. Each case runs the executable and checks
// the outcome: exit status, a message naming the file, no hidden file left, old plates kept, and
// the peak memory of the process (a bound proportional to the file, not a timing).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestPictures.h"

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

const std::string kTintsep = TINTSEP_BIN_DIR "/tintsep";
const fs::path kSource = TINTSEP_SOURCE_DIR;
const fs::path kChart = kSource / "testdata/sample/chart.png";
const fs::path kFormats = kSource / "testdata/formats";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct TRun {
  int Status = -1;
  std::string Err;
  long PeakKiB = 0;  // the child's peak resident memory
};

struct TLimits {
  std::optional<uid_t> User;        // run as this unprivileged user (needs root)
  std::optional<rlim_t> Processes;  // RLIMIT_NPROC of that user
};

// Runs tintsep with stdin from /dev/null and returns its status, stderr and peak memory.
TRun RunTintsep(std::vector<std::string> args, const TLimits& limits = {}) {
  args.insert(args.begin(), kTintsep);
  char err_name[] = "/tmp/tintsep-limits-err.XXXXXX";
  const int err_fd = mkstemp(err_name);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDWR);
    dup2(in_fd, 0);
    dup2(in_fd, 1);
    dup2(err_fd, 2);
    // LeakSanitizer needs a thread of its own at exit, which a thread limit forbids.
    if (kSanitized) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (limits.User) {
      if (setgroups(0, nullptr) != 0 || setgid(*limits.User) != 0 || setuid(*limits.User) != 0) {
        _exit(126);
      }
    }
    if (limits.Processes) {
      const rlimit limit{*limits.Processes, *limits.Processes};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(err_fd);
  TRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Err = ReadFile(err_name);
  run.PeakKiB = usage.ru_maxrss;
  unlink(err_name);
  return run;
}

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tintsep-limits-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Names of hidden files left in the output folder.
  std::vector<std::string> Hidden() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
    }
    return names;
  }

  fs::path dir_;
};

// ---- Files that claim more than they hold
// --------------------------------------------------------

void PutU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  PutU32(out, Crc32(body));
}

// An interlaced 16-bit RGBA PNG of side x side pixels whose image data is 4000 zero bytes in one
// stored deflate block: about 4 KiB in all.
std::string ClaimingPng(std::uint32_t side) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutU32(ihdr, side);
  PutU32(ihdr, side);
  ihdr += std::string("\x10\x06\x00\x00\x01", 5);  // 16 bits, RGBA, deflate, filter 0, Adam7
  PutChunk(out, "IHDR", ihdr);
  std::string idat("\x78\x01\x00", 3);         // zlib header; a stored, not final, block
  idat += std::string("\xa0\x0f\x5f\xf0", 4);  // LEN 4000, NLEN
  idat += std::string(4000, '\0');
  PutChunk(out, "IDAT", idat);
  PutChunk(out, "IEND", "");
  return out;
}

// An 8-bit RGB PNG of width x height pixels of patterned noise, compressed by zlib: big enough a
// picture and the reader inflates it on one thread and unfilters it on another.
std::string BigPng(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutU32(ihdr, width);
  PutU32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filter 0, none
  PutChunk(out, "IHDR", ihdr);
  std::string rows;
  std::uint32_t random = 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows += static_cast<char>(y % 5);  // every filter type
    for (std::uint32_t x = 0; x < 3 * width; ++x) {
      random = random * 1103515245u + 12345u;
      rows += static_cast<char>(x % 4 == 0 ? random >> 24 : (x + y) / 3);
    }
  }
  uLongf size = compressBound(rows.size());
  std::string idat(size, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &size,
            reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 1);
  idat.resize(size);
  PutChunk(out, "IDAT", idat);
  PutChunk(out, "IEND", "");
  return out;
}

// The small baseline JPEG of the formats' tests with its frame header claiming side x side pixels.
std::string ClaimingJpeg(std::uint16_t side) {
  std::string out = ReadFile(kFormats / "rgb.jpg");
  const std::size_t sof = out.find("\xff\xc0");
  if (sof == std::string::npos) throw std::runtime_error("rgb.jpg has no baseline frame header");
  for (std::size_t at : {sof + 5, sof + 7}) {  // height, then width, big-endian
    out[at] = static_cast<char>(side >> 8);
    out[at + 1] = static_cast<char>(side & 0xFF);
  }
  return out;
}

// A GIF of side x side pixels (a two-colour screen and one frame as large) whose image data is
// 255 zero bytes and then ends.
std::string ClaimingGif(std::uint16_t side) {
  std::string out("GIF89a", 6);
  const auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  u16(side);
  u16(side);
  out += std::string("\x80\0\0\0\0\0\xff\xff\xff,", 10);  // flags, colours black and white
  u16(0);
  u16(0);
  u16(side);
  u16(side);
  out += std::string("\0\x02\xff", 3);  // no local table; code size 2; a block of 255 bytes
  out += std::string(255, '\0');
  return out;
}

// A GIF of a side x side screen, with a table of 256 colours and none white, whose only frame, of
// 1 x 1 pixels, is damaged: what the frame leaves of the screen would need the paper laid on it.
std::string DamagedFrameGif(std::uint16_t side) {
  std::string out("GIF89a", 6);
  const auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  u16(side);
  u16(side);
  out += std::string("\xf7\0\0", 3);
  for (int i = 0; i < 256; ++i) out += std::string{static_cast<char>(i), '\0', '\0'};
  out += ',';
  u16(0);
  u16(0);
  u16(1);
  u16(1);
  out += std::string("\0\x08\x02\0\x01\0;", 7);  // code size 8; a code past the table
  return out;
}

// Returns a GIF's image data for pixels in codes of code_size + 1 bits and up, as giflib writes
// them, after a clear code and without an end: blocks of up to 255 bytes, with no terminator.
std::string LzwBlocks(const std::vector<std::uint8_t>& pixels, int code_size) {
  const unsigned clear = 1u << code_size;
  unsigned bits = code_size + 1, next = clear + 2;
  std::map<unsigned, unsigned> codes;  // (prefix << 8) + pixel
  std::string data;
  std::uint32_t held = 0;
  unsigned held_bits = 0;
  const auto emit = [&](unsigned code) {
    held |= code << held_bits;
    for (held_bits += bits; held_bits >= 8; held_bits -= 8, held >>= 8)
      data += static_cast<char>(held & 0xFF);
    if (next >= 1u << bits && bits < 12) ++bits;
  };
  emit(clear);
  unsigned prefix = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const unsigned key = (prefix << 8) + pixels[i];
    if (const auto found = codes.find(key); found != codes.end()) {
      prefix = found->second;
      continue;
    }
    emit(prefix);
    prefix = pixels[i];
    if (next < 4095) codes[key] = next++;
  }
  emit(prefix);
  if (held_bits) data += static_cast<char>(held & 0xFF);
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    out += static_cast<char>(block.size());
    out += block;
  }
  return out;
}

// A GIF of a 4096 x 65535 screen with 16 colours and one frame as large whose first row is index
// 200, past the table, in 9-bit codes and up; then the file ends.
std::string WideCodesGif() {
  std::string out("GIF89a", 6);
  const auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  u16(4096);
  u16(65535);
  out += std::string("\xf3\0\0", 3);
  for (int i = 0; i < 16; ++i) out += std::string{static_cast<char>(16 * i), '\0', '\0'};
  out += ',';
  u16(0);
  u16(0);
  u16(4096);
  u16(65535);
  out += std::string("\0\x08", 2);  // code size 8
  return out + LzwBlocks(std::vector<std::uint8_t>(4096, 200), 8);
}

// A lossless WebP of side x side pixels with alpha whose bitstream is 300 zero bytes after its
// header.
std::string ClaimingWebp(std::uint32_t side) {
  std::string out;
  const auto le32 = [&](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(v >> shift & 0xFF);
  };
  const std::uint32_t bitstream = 1 + 4 + 300;
  out += "RIFF";
  le32(12 + bitstream);
  out += "WEBPVP8L";
  le32(bitstream);
  // The signature, then the width and height less one in 14 bits each, alpha, version 0.
  out += '\x2f';
  le32((side - 1) | (side - 1) << 14 | 1u << 28);
  out += std::string(300, '\0');
  return out;
}

// A little-endian TIFF of side x side 8-bit RGB pixels in one uncompressed tile that holds 300
// bytes.
std::string ClaimingTiff(std::uint32_t side) {
  std::string out("II*\0", 4);
  const auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  };
  u32(8 + 300);  // the directory follows the tile's bytes
  out += std::string(300, '\x7f');
  const std::uint32_t bits_at = 8 + 300 + 2 + 12 * 11 + 4;
  struct TEntry {
    std::uint16_t Tag, Type;
    std::uint32_t Count, Value;
  } entries[] = {{256, 4, 1, side}, {257, 4, 1, side}, {258, 3, 3, bits_at}, {259, 3, 1, 1},
                 {262, 3, 1, 2},    {277, 3, 1, 3},    {284, 3, 1, 1},       {322, 4, 1, side},
                 {323, 4, 1, side}, {324, 4, 1, 8},    {325, 4, 1, 300}};
  u16(static_cast<std::uint16_t>(std::size(entries)));
  for (const TEntry& e : entries) {
    u16(e.Tag);
    u16(e.Type);
    u32(e.Count);
    if (e.Type == 3 && e.Count == 1) {
      u16(static_cast<std::uint16_t>(e.Value));
      u16(0);
    } else {
      u32(e.Value);
    }
  }
  u32(0);
  u16(8);
  u16(8);
  u16(8);
  return out;
}

// A BMP of width x height pixels (bits each, biCompression compression, a grey ramp as its colour
// table below 16 bits) whose pixel data is data: as much as it claims, or far less.
std::string ClaimingBmp(std::uint32_t width, std::uint32_t height, std::uint16_t bits,
                        std::uint32_t compression, const std::string& data) {
  std::string out;
  const auto u16 = [&](std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::uint32_t table = bits <= 8 ? 4u << bits : 0;
  const std::uint32_t offset = 14 + 40 + table;
  out += "BM";
  u32(offset + static_cast<std::uint32_t>(data.size()));
  u32(0);
  u32(offset);
  for (const std::uint32_t v : {40u, width, height}) u32(v);
  u16(1);
  u16(bits);
  for (const std::uint32_t v :
       {compression, static_cast<std::uint32_t>(data.size()), 2835u, 2835u, 0u, 0u})
    u32(v);
  for (std::uint32_t i = 0; i < table / 4; ++i) {
    const auto level = static_cast<char>(i * 255 / (table / 4 - 1));
    out += std::string(3, level) + '\0';
  }
  return out + data;
}

// A text form holding one TDvCMYKImage of width x height whose picture is the BMP file bmp.
std::string FormHolding(std::int64_t width, std::int64_t height, const std::string& bmp) {
  std::string data = "\x07TBitmap";
  for (int shift = 0; shift < 32; shift += 8) data += static_cast<char>(bmp.size() >> shift & 0xFF);
  data += bmp;
  std::string hex;
  for (const unsigned char c : data) {
    hex += "0123456789ABCDEF"[c >> 4];
    hex += "0123456789ABCDEF"[c & 15];
  }
  return "object Shop: TForm\n  object Image1: TDvCMYKImage\n    Width = " + std::to_string(width) +
         "\n    Height = " + std::to_string(height) + "\n    Picture.Data = {\n      " + hex +
         "}\n  end\nend\n";
}

TEST_F(LimitsTest, AFormsWorkingAreasAndPicturesAreHeldToThePixelLimitBeforeDecoding) {
  // An RLE8 picture that ends at once: a few bytes for any number of pixels.
  const std::string bomb = ClaimingBmp(3000, 3000, 8, 1, std::string("\0\1", 2));
  const std::string small = ClaimingBmp(2, 2, 24, 0, std::string(16, '\x7f'));
  struct TCase {
    const char* Name;
    std::string Form;
    std::string Message;
  } cases[] = {
      {"a working area over the limit", FormHolding(2000, 2000, small),
       "line 2: Image1: working area of 2000 x 2000 pixels (4000000) is over the limit of 1000000 "
       "pixels (--max-pixels)"},
      {"a picture over the limit", FormHolding(10, 10, bomb),
       "line 5: Image1.Picture: picture of 3000 x 3000 pixels (9000000) is over the limit of "
       "1000000 pixels (--max-pixels)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dir_ / "Shop.dfm", c.Form);
    ASSERT_LT(c.Form.size(), 2500u);
    const TRun run = RunTintsep({"separate", "--yes", "--max-pixels", "1000000", "-o",
                                 (dir_ / "out").string(), (dir_ / "Shop.dfm").string()});
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_EQ(run.Err, "tintsep: " + (dir_ / "Shop.dfm").string() + ": " + c.Message + "\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  }
}

TEST_F(LimitsTest, PlatesTheirFormatCannotHoldAreRefusedBeforeAnyIsMade) {
  // 24-bit BMP plates of 37838 x 37838 pixels would take over 4 GiB each.
  WriteFile(dir_ / "huge.bmp", ClaimingBmp(37838, 37838, 24, 0, std::string(300, '\x7f')));
  WriteFile(dir_ / "out" / "huge-C.bmp", "old plate");
  const TRun run = RunTintsep({"separate", "--format", "bmp", "--max-pixels", "2000000000", "-o",
                               (dir_ / "out").string(), (dir_ / "huge.bmp").string()});
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_EQ(run.Err, "tintsep: " + (dir_ / "huge.bmp").string() + ": " +
                         (dir_ / "out" / "huge-C.bmp").string() +
                         ": a BMP plate of 37838 x 37838 pixels takes 4295218462 bytes, over the "
                         "4294967295 a BMP file can hold (--format png or tiff can)\n");
  EXPECT_LT(run.PeakKiB, (kSanitized ? 400 : 150) << 10) << "peak resident memory in KiB";
  EXPECT_EQ(ReadFile(dir_ / "out" / "huge-C.bmp"), "old plate");
  EXPECT_EQ(Hidden(), std::vector<std::string>{});
}

TEST_F(LimitsTest, FilesClaimingMorePixelsThanTheyHoldCostWhatTheyHold) {
  // Peak memory allowed for a run, beyond what the sanitizers themselves take: the pictures'
  // claims (16384 x 16384) would need gigabytes.
  const long bound_kib = (kSanitized ? 400 : 150) << 10;
  const std::string png = ClaimingPng(16384);
  const std::map<std::string, std::string> claims = {{".png", png},
                                                     {".tif", ClaimingTiff(16384)},
                                                     {".gif", ClaimingGif(16384)},
                                                     {".jpg", ClaimingJpeg(16384)},
                                                     {".webp", ClaimingWebp(16384)},
                                                     {"frame.gif", DamagedFrameGif(16384)},
                                                     {"codes.gif", WideCodesGif()}};
  ASSERT_LT(png.size(), 4200u);
  struct TCase {
    const char* Name;
    std::vector<std::string> Files;  // written into the folder from the strings above
    std::vector<std::string> Options;
    std::string Message;  // in every file's line
  } cases[] = {
      {"interlaced 16-bit PNG", {"h.png"}, {}, ": PNG: the file is "},
      {"one-tile TIFF",
       {"h.tif"},
       {},
       ": TIFF: the tile at 0, 0 is damaged or cut short: Not enough data"},
      {"GIF", {"h.gif"}, {}, ": GIF: the file is truncated"},
      {"baseline JPEG", {"h.jpg"}, {}, ": JPEG: Corrupt JPEG data: premature end of data segment"},
      {"GIF whose small frame is damaged", {"frame.gif"}, {}, ": GIF: the file is damaged"},
      {"GIF whose codes reach past its table", {"codes.gif"}, {}, ": GIF: the file is truncated"},
      {"lossless WebP", {"h.webp"}, {}, ": WebP: the file is damaged"},
      {"eight at once",
       {"a.png", "b.png", "c.png", "d.png", "e.tif", "f.tif", "g.tif", "h.tif"},
       {"-j", "8"},
       ": "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    std::vector<std::string> args{"separate", "-o", (dir_ / "out").string()};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    for (const std::string& name : c.Files) {
      WriteFile(dir_ / name,
                claims.contains(name) ? claims.at(name) : claims.at(fs::path(name).extension()));
      // An old plate of the same name must survive the failure.
      WriteFile(dir_ / "out" / (fs::path(name).stem().string() + "-C.png"), "old plate");
      args.push_back((dir_ / name).string());
    }
    const TRun run = RunTintsep(args);
    EXPECT_EQ(run.Status, 1) << run.Err;
    for (const std::string& name : c.Files) {
      EXPECT_NE(run.Err.find((dir_ / name).string() + c.Message), std::string::npos)
          << name << ": " << run.Err;
      EXPECT_EQ(ReadFile(dir_ / "out" / (fs::path(name).stem().string() + "-C.png")), "old plate");
    }
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.Files.size()))
        << run.Err;
    EXPECT_LT(run.PeakKiB, bound_kib) << "peak resident memory in KiB";
    EXPECT_EQ(Hidden(), std::vector<std::string>{});
  }
}

// ---- Pictures that need care
// ---------------------------------------------------------------------

TEST_F(LimitsTest, SubByteTilesGiveThePlatesOfTheirPixels) {
  for (const char* file : {"bilevel-tiles12.tif", "palette1-tiles12.tif"}) {
    SCOPED_TRACE(file);
    const fs::path input = kFormats / file;
    // The same pixels as ImageMagick reads them, through a plain PNG.
    const fs::path copy = dir_ / (input.stem().string() + "-magick.png");
    ASSERT_EQ(std::system(
                  ("convert '" + input.string() + "' '" + copy.string() + "' 2>/dev/null").c_str()),
              0);
    const TRun run = RunTintsep(
        {"separate", "--yes", "-o", (dir_ / "out").string(), input.string(), copy.string()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    for (const char* ink : {"C", "M", "Y", "K"}) {
      const fs::path plate = dir_ / "out" / (input.stem().string() + "-" + ink + ".png");
      ASSERT_FALSE(ReadFile(plate).empty()) << ink;
      EXPECT_TRUE(Shown(plate) == Shown(dir_ / "out" / (copy.stem().string() + "-" + ink + ".png")))
          << ink << " plate differs from that of ImageMagick's reading";
    }
  }
}

// ---- Threads
// -------------------------------------------------------------------------------------

TEST_F(LimitsTest, ThreadsThatCannotStartMeanFewerThreadsAndTheSamePlates) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a thread limit needs a user of its own (RLIMIT_NPROC is not applied to root, "
                    "and this user's other processes count against it): run as root";
  }
  // A user that no other process has, so that this one alone counts against its limit.
  const uid_t user = 61000 + static_cast<uid_t>(getpid() % 3000);
  fs::permissions(dir_, fs::perms::all);
  std::vector<std::string> inputs;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    const fs::path input = dir_ / (std::string(name) + ".png");
    if (name == std::string("e")) {
      WriteFile(input, BigPng(400, 300));
    } else {
      fs::copy_file(kChart, input);
    }
    fs::permissions(input, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    inputs.push_back(input.string());
  }
  for (const std::string format : {"png", "tiff"}) {
    SCOPED_TRACE(format);
    for (const char* folder : {"out", "free"}) {
      fs::remove_all(dir_ / folder);
      fs::create_directories(dir_ / folder);
      fs::permissions(dir_ / folder, fs::perms::all);
    }
    std::vector<std::string> args{"separate", "-j", "4", "--cmyk", "--preview", "--format", format};
    const std::string ext = format == "png" ? "png" : "tif";
    // Old plates, to be replaced whole.
    for (const char* name : {"a", "b", "c", "d", "e"})
      WriteFile(dir_ / "out" / (std::string(name) + "-K." + ext), "old");
    std::vector<std::string> limited = args;
    limited.insert(limited.end(), {"-o", (dir_ / "out").string()});
    limited.insert(limited.end(), inputs.begin(), inputs.end());
    const TRun run = RunTintsep(limited, {.User = user, .Processes = 1});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::string note =
        "tintsep: cannot start more threads (Resource temporarily unavailable); working with "
        "fewer\n";
    EXPECT_EQ(run.Err, note);
    EXPECT_EQ(Hidden(), std::vector<std::string>{});

    std::vector<std::string> free = args;
    free.insert(free.end(), {"-o", (dir_ / "free").string()});
    free.insert(free.end(), inputs.begin(), inputs.end());
    const TRun reference = RunTintsep(free);
    ASSERT_EQ(reference.Status, 0) << reference.Err;
    EXPECT_EQ(reference.Err, "");
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "free")) {
      ++files;
      EXPECT_TRUE(Shown(e.path()) == Shown(dir_ / "out" / e.path().filename()))
          << e.path().filename() << " differs from the run with all its threads";
    }
    EXPECT_EQ(files, 5u * 6u);
  }
}

}  // namespace
}  // namespace Tintsep
