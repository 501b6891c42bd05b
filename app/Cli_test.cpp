// End-to-end runs of the built tintsep on real files, with ImageMagick as the independent reader.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Options.h"
#include "PixelInk.h"
#include "Preview.h"
#include "TestFiles.h"
#include "vcl/Packages.h"

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

// The tests run the built program as a child process and judge it by its exit status, its messages
// and the files it leaves. Spawn starts any program and collects a TRun, and RunTintsep puts this
// path in front of the arguments. The files are decoded into TRaster, by ImageMagick or by
// ReadBmpPlate, and ExpectPlatesOf compares four plates with the separation rule applied to the
// source pixels. Snapshot compares whole folders, so leftovers and changed files show up. The
// paths are fixed at build time, so the program, suites and sample pictures must be in place when
// the tests run.
const std::string kTintsep = TINTSEP_BIN_DIR "/tintsep";
const fs::path kShared = TINTSEP_SUITES;
// Several expected numbers rest on this picture being 256 x 192: the 49152 pixels named in the
// over-the-limit message, and the 2560 x 1920 of the enlarged copy in the preview test.
const fs::path kChart = fs::path(TINTSEP_SOURCE_DIR) / "testdata/sample/chart.png";
const fs::path kPhoto = fs::path(TINTSEP_SOURCE_DIR) / "testdata/sample/chelsea.png";

struct TRun {
  // Holds the exit code, or 128 plus the signal number when a signal ended the child. A child
  // stopped by KillAfter dies of SIGALRM (14) and so gives 142.
  int Status = -1;
  // Stays empty for a run on a pseudo-terminal, where RunOnTerminal puts everything shown into
  // Err.
  std::string Out;
  std::string Err;
};

// Spawn applies these between fork and exec, so the limits and the folder touch the child alone.
// Callers use designated initialisers, which must follow the declaration order: keep KillAfter
// before Cwd.
struct TRunOptions {
  std::optional<rlim_t> FileSizeLimit = std::nullopt;  // RLIMIT_FSIZE of the child, in bytes
  unsigned KillAfter = 0;  // seconds after which the child is killed: a generous limit on a hang
  fs::path Cwd = {};       // the child's current folder, when not the test's own
};

// Copies a PNG without its gAMA chunk: ImageMagick would apply the gamma when reading, tintsep
// (like the host library) takes the samples as they are.
fs::path WithoutGamma(const fs::path& png, const fs::path& dir) {
  // A PNG is an 8-byte signature followed by chunks of length (4 bytes), type (4), data and
  // checksum (4). Each checksum covers its own chunk alone, so one chunk can be left out without
  // touching the others.
  const std::string bytes = ReadFile(png);
  std::string out = bytes.substr(0, 8);
  // The smallest chunk has no data and takes 12 bytes, so this condition guarantees that the
  // length and type can be read.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // The length is big-endian and counts the data alone, hence the 12 added below: a gAMA chunk
    // with 4 data bytes takes 16. The top byte is widened first so that the shift by 24 cannot
    // reach an int's sign bit.
    const std::size_t length = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    if (bytes.compare(at + 4, 4, "gAMA") != 0) out += bytes.substr(at, length + 12);
    at += length + 12;
  }
  // The name is kept because tests look for it in messages and derive the plates' names from its
  // stem. The folder must therefore not be the one the original is in.
  const fs::path copy = dir / png.filename();
  WriteFile(copy, out);
  return copy;
}

// Runs a program with stdin from /dev/null (so never a terminal) and collects its output.
TRun Spawn(const std::vector<std::string>& args, const TRunOptions& options = {}) {
  // Output goes to files and not to pipes, so a child can write any amount while the parent simply
  // waits; a full pipe would block both. The names are writable arrays because mkstemp fills in
  // the X's in place, and they are used again to read the files back.
  char out_name[] = "/tmp/tintsep-test-out.XXXXXX";
  char err_name[] = "/tmp/tintsep-test-err.XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  // The pointers refer to the strings in args, which live until the exec. The list is built before
  // the fork, which leaves the child with little more than system calls, and ends in the null that
  // execvp needs.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in_fd = open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // Soft and hard limit are set alike, so the child cannot raise the limit again. A write past
    // it sends SIGXFSZ, which kills by default, and fails with EFBIG when the signal is ignored; a
    // test that expects status 1 thus also shows that the child survived the signal.
    if (options.FileSizeLimit) {
      const rlimit limit{*options.FileSizeLimit, *options.FileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A pending alarm survives exec, so it goes on counting in the program started below.
    if (options.KillAfter > 0) alarm(options.KillAfter);
    // The child leaves through _exit, which skips the exit handlers and stdio buffers copied from
    // the test process; a plain exit could print the test's pending output twice. 127 is also what
    // shells return for a command that cannot be started.
    if (!options.Cwd.empty() && chdir(options.Cwd.c_str()) != 0) _exit(127);
    // A name without a slash, such as "convert" or "bash", is looked up in PATH as it stands in
    // the test process at the fork. This is how the setenv calls of the completion tests reach the
    // shells.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // The output files are read only after this wait, when the child has finished writing them.
  waitpid(pid, &status, 0);
  close(out_fd);
  close(err_fd);
  TRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = ReadFile(out_name);
  run.Err = ReadFile(err_name);
  unlink(out_name);
  unlink(err_name);
  return run;
}

// Taken by value so that the program's path can be inserted in front. The path is a full one, so
// PATH plays no part in which tintsep runs.
TRun RunTintsep(std::vector<std::string> args, const TRunOptions& options = {}) {
  args.insert(args.begin(), kTintsep);
  return Spawn(args, options);
}

// A picture's pixels as ImageMagick reads them: 8 bits a sample, rows from the top.
struct TRaster {
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  // Interleaved and without row padding: Width * Height * Channels bytes, the channels of one
  // pixel side by side.
  std::vector<std::uint8_t> Samples;
  std::uint8_t At(int x, int y, int c) const {
    // For a width of 256 and 3 channels, the first channel of x = 2, y = 1 is at (1 * 256 + 2) * 3
    // = 774. The coordinates must lie inside the picture, since nothing here checks them.
    return Samples[(static_cast<std::size_t>(y) * Width + x) * Channels + c];
  }
};

// Two runs are needed because the raw samples carry no header: identify gives the size, convert
// the bytes. The length of map is the number of channels, and its text picks the raw format: "I"
// for grey, "RGB", or anything else for CMYK.
TRaster ReadWithMagick(const fs::path& path, const std::string& map) {
  TRaster raster;
  const TRun size = Spawn({"identify", "-format", "%w %h", path.string()});
  EXPECT_EQ(size.Status, 0) << path << ": " << size.Err;
  std::istringstream(size.Out) >> raster.Width >> raster.Height;
  raster.Channels = static_cast<int>(map.size());
  const std::string kind = map == "I" ? "gray" : map == "RGB" ? "rgb" : "cmyk";
  const TRun pixels = Spawn({"convert", path.string(), "-depth", "8", kind + ":-"});
  EXPECT_EQ(pixels.Status, 0) << path << ": " << pixels.Err;
  raster.Samples.assign(pixels.Out.begin(), pixels.Out.end());
  // Ties the two runs together: a 256 x 192 picture read as RGB must give exactly 147456 bytes.
  EXPECT_EQ(raster.Samples.size(),
            static_cast<std::size_t>(raster.Width) * raster.Height * raster.Channels)
      << path;
  // The EXPECT above records the failure but does not stop. Returning an empty raster keeps At
  // from reading past the samples, and its zero size and channel count make the callers' own
  // checks fail.
  if (raster.Samples.size() !=
      static_cast<std::size_t>(raster.Width) * raster.Height * raster.Channels) {
    raster = {};
  }
  return raster;
}

// Reads a plate written as BMP byte by byte: 24 bits, every pixel's three bytes the ink amount.
TRaster ReadBmpPlate(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  TRaster raster;
  // 54 bytes are the 14-byte file header and the 40-byte info header, which hold every field read
  // below. The size is tested first, so the two signature bytes are looked at only when they
  // exist.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
    ADD_FAILURE() << path << " is not a BMP";
    return raster;
  }
  // Header fields can sit at offsets that are not multiples of four, such as 10 and 18, so they
  // are copied out instead of being read through a cast pointer. BMP stores them little-endian and
  // the bytes are taken in the host's order, so this needs a little-endian host.
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  const auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  EXPECT_EQ(u16(28), 24) << path;
  const std::uint32_t offset = u32(10);
  raster.Width = static_cast<int>(u32(18));
  // The sign gives the row order: a positive height means that the bottom row is stored first, a
  // negative one the top row.
  const auto height = static_cast<std::int32_t>(u32(22));
  raster.Height = std::abs(height);
  raster.Channels = 1;
  // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) with the two
  // low bits cleared gives 16.
  const std::size_t stride = (3 * static_cast<std::size_t>(raster.Width) + 3) & ~std::size_t{3};
  // Must come before the loop, which computes its row pointers from the header's numbers alone.
  if (bytes.size() < offset + stride * raster.Height) {
    ADD_FAILURE() << path << " is short";
    return {};
  }
  for (int y = 0; y < raster.Height; ++y) {
    // Turns the stored order into rows from the top, as TRaster wants: with a height of 192, y = 0
    // reads stored row 191.
    const int row = height > 0 ? raster.Height - 1 - y : y;
    const char* p = bytes.data() + offset + stride * row;
    for (int x = 0; x < raster.Width; ++x) {
      // An ink amount is written as a grey, so the three bytes must agree. The first is then taken
      // even when they differ, so one bad pixel does not shift those after it.
      EXPECT_TRUE(p[3 * x] == p[3 * x + 1] && p[3 * x] == p[3 * x + 2])
          << path << " pixel " << x << "," << y << " is not grey";
      raster.Samples.push_back(static_cast<std::uint8_t>(p[3 * x]));
    }
  }
  return raster;
}

// BMP plates go through the reader above, which also insists on 24 bits and equal bytes per pixel;
// ImageMagick would hide both. The other formats are read as a single grey channel.
TRaster ReadPlate(const fs::path& path) {
  return path.extension() == ".bmp" ? ReadBmpPlate(path) : ReadWithMagick(path, "I");
}

// Checks every plate pixel against the rule applied to the picture's pixel.
void ExpectPlatesOf(const TRaster& picture, const std::array<TRaster, 4>& plates,
                    const std::string& what) {
  SCOPED_TRACE(what);
  // An ASSERT returns from this function and not from the test that called it. It also catches the
  // empty raster of a failed read, which has no channels, before any pixel is touched.
  ASSERT_EQ(picture.Channels, 3);
  int wrong = 0;
  for (int i = 0; i < 4; ++i) {
    // Sizes are compared before the loops because these index the plates with the picture's
    // coordinates.
    ASSERT_EQ(plates[i].Width, picture.Width);
    ASSERT_EQ(plates[i].Height, picture.Height);
  }
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      // SeparatePixel takes blue first, then green, then red, the reverse of the order of the
      // samples in an RGB raster.
      const Separation::PixelInk ink =
          Separation::SeparatePixel(picture.At(x, y, 2), picture.At(x, y, 1), picture.At(x, y, 0));
      // The order has to match that of the plates array and of the letters in "CMYK", as one index
      // i serves all three.
      const std::array<std::uint8_t, 4> want{ink.C, ink.M, ink.Y, ink.K};
      for (int i = 0; i < 4; ++i) {
        const int got = plates[i].At(x, y, 0);
        // Every mismatch is counted, but only the first five are printed, so a plate that is wrong
        // throughout does not flood the log. The count goes up only after the comparison has
        // failed.
        if (got != want[i] && ++wrong <= 5) {
          ADD_FAILURE() << "plate "
                        << "CMYK"[i] << " at " << x << "," << y << ": " << got
                        << " != " << int(want[i]);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Gives the plates in the order C, M, Y, K that ExpectPlatesOf relies on, from names such as
// chart-K.png for stem "chart" and index 3.
std::array<TRaster, 4> ReadPlates(const fs::path& dir, const std::string& stem,
                                  const std::string& ext) {
  std::array<TRaster, 4> plates;
  for (int i = 0; i < 4; ++i) {
    plates[i] = ReadPlate(dir / (stem + "-" + "CMYK"[i] + "." + ext));
  }
  return plates;
}

// Every file in a folder, hidden ones included, with its contents.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // A map keyed by name makes two snapshots equal when names and contents agree, in whatever order
  // the folder was listed. A folder that cannot be opened gives an empty map, and subfolders are
  // entered by name without being descended into.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadFile(entry.path()) : std::string("<not a file>");
  }
  return files;
}

// Each test works below the temporary folder dir_ of the base class, and Dir(name) gives it
// folders of its own there.
class CliTest : public TTempFolderTest {
 protected:
  // Makes a copy of the chart in another format with ImageMagick.
  fs::path ChartAs(const std::string& name, std::vector<std::string> options = {}) {
    // The options stand between input and output, where convert applies them to the picture just
    // read. The status is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::vector<std::string> args{"convert", kChart.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((dir_ / name).string());
    const TRun run = Spawn(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    return dir_ / name;
  }
};

// ---- Formats in and out ------------------------------------------------------------------------

TEST_F(CliTest, EachInputFormatGivesThePlatesOfItsPixels) {
  // A 24-bit BMP: "BMP3:" prefixes the output name.
  const fs::path bmp = dir_ / "chart-bmp.bmp";
  // TrueColor asks for 24-bit pixels, so the file does not come out as a palette picture, which
  // would have to be confirmed.
  ASSERT_EQ(
      Spawn({"convert", kChart.string(), "-type", "TrueColor", "BMP3:" + bmp.string()}).Status, 0);
  // The stems differ because the plates are named after them: several inputs called chart.* would
  // claim the same outputs, which tintsep refuses. The JPEG is made with 1x1 sampling, so no
  // reader has to interpolate its colour samples.
  const std::vector<fs::path> inputs = {
      kChart, ChartAs("chart-jpeg.jpg", {"-quality", "95", "-sampling-factor", "1x1"}),
      ChartAs("chart-tiff.tif", {"-compress", "lzw"}), bmp,
      ChartAs("chart-webp.webp", {"-define", "webp:lossless=true"}),
      // A palette: its conversion to 24 bits is confirmed.
      ChartAs("chart-gif.gif")};
  const fs::path out = Dir("out");
  std::vector<std::string> args{"separate", "--yes", "-o", out.string()};
  for (const fs::path& input : inputs) args.push_back(input);
  const TRun run = RunTintsep(args);
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (const fs::path& input : inputs) {
    // What is expected comes from each input as ImageMagick reads it, not from the chart, since
    // the JPEG's pixels are no longer the chart's.
    ExpectPlatesOf(ReadWithMagick(input, "RGB"), ReadPlates(out, input.stem(), "png"),
                   input.filename());
  }
}

TEST_F(CliTest, EachOutputFormatHoldsThePlates) {
  const TRaster picture = ReadWithMagick(kChart, "RGB");
  for (const std::string format : {"png", "tiff", "bmp"}) {
    SCOPED_TRACE(format);
    const fs::path out = Dir(format);
    const TRun run = RunTintsep({"separate", "--format", format, "--cmyk", "-o", out, kChart});
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The format is called tiff on the command line, but its files end in .tif.
    const std::string ext = format == "tiff" ? "tif" : format;
    ExpectPlatesOf(picture, ReadPlates(out, "chart", ext), "plates");

    // The CMYK TIFF: one file, four inks as channels, which ImageMagick reads as CMYK.
    const fs::path cmyk = out / "chart-cmyk.tif";
    const TRun space = Spawn({"identify", "-format", "%[colorspace] %[tiff:photometric]", cmyk});
    EXPECT_EQ(space.Status, 0) << space.Err;
    EXPECT_NE(space.Out.find("CMYK"), std::string::npos) << space.Out;
    const TRaster inks = ReadWithMagick(cmyk, "CMYK");
    // Splits the interleaved inks into four one-channel rasters, so that the same check serves the
    // single file and the separate plates. The M sample of pixel 2, for example, is at 4 * 2 + 1 =
    // 9.
    std::array<TRaster, 4> channels;
    for (int i = 0; i < 4; ++i) {
      channels[i] = {inks.Width, inks.Height, 1, {}};
      for (std::size_t p = 0; p + 3 < inks.Samples.size(); p += 4) {
        channels[i].Samples.push_back(inks.Samples[p + i]);
      }
    }
    ExpectPlatesOf(picture, channels, "cmyk.tif");
  }
}

// For these inputs the separation rule plays no part: every plate must equal the input's own
// channel, sample for sample, so ExpectPlatesOf is not used. No --yes is given either, as CMYK
// input is taken without a question.
TEST_F(CliTest, CmykInputsGiveTheirChannelsAsPlates) {
  const std::vector<fs::path> inputs = {
      ChartAs("adobe.jpg", {"-colorspace", "CMYK", "-quality", "90"}),
      ChartAs("contig.tif", {"-colorspace", "CMYK", "-compress", "zip"}),
      ChartAs("planar.tif", {"-colorspace", "CMYK", "-interlace", "plane"})};
  for (const std::string format : {"png", "tiff", "bmp"}) {
    SCOPED_TRACE(format);
    const fs::path out = Dir(format);
    std::vector<std::string> args{"separate", "--format", format, "--cmyk", "--preview", "-o", out};
    for (const fs::path& input : inputs) args.push_back(input);
    const TRun run = RunTintsep(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string ext = format == "tiff" ? "tif" : format;
    for (const fs::path& input : inputs) {
      SCOPED_TRACE(input.filename().string());
      EXPECT_NE(run.Err.find(input.string() + ": already CMYK: its channels are the plates"),
                std::string::npos)
          << run.Err;
      const TRaster inks = ReadWithMagick(input, "CMYK");
      const std::array<TRaster, 4> plates = ReadPlates(out, input.stem(), ext);
      const TRaster written = ReadWithMagick(out / (input.stem().string() + "-cmyk.tif"), "CMYK");
      EXPECT_EQ(written.Samples, inks.Samples);
      for (int i = 0; i < 4; ++i) {
        // A plate has one sample per pixel and the input four. The ratio is asserted first because
        // the loop indexes both by the plate's length.
        ASSERT_EQ(plates[i].Samples.size() * 4, inks.Samples.size());
        for (std::size_t p = 0; p < plates[i].Samples.size(); ++p) {
          ASSERT_EQ(plates[i].Samples[p], inks.Samples[4 * p + i]) << "CMYK"[i] << " at " << p;
        }
      }
      EXPECT_TRUE(fs::exists(out / (input.stem().string() + "-preview.png")));
    }
  }
}

// Returns ImageMagick's samples of a file at 16 bits (kind: gray, rgb or cmyk), laid on white.
std::vector<std::uint16_t> Read16(const fs::path& path, const std::string& kind) {
  // Flattening on white matches tintsep, which lays transparency on white paper, so a picture with
  // alpha can be compared. MSB fixes the byte order that the loop below puts together.
  const TRun run = Spawn({"convert", path.string(), "-background", "white", "-flatten", "-depth",
                          "16", "-endian", "MSB", kind + ":-"});
  EXPECT_EQ(run.Status, 0) << path << ": " << run.Err;
  std::vector<std::uint16_t> samples;
  for (std::size_t at = 0; at + 1 < run.Out.size(); at += 2) {
    // The high byte comes first: 0x12 and 0x34 give 0x1234. Going through unsigned char keeps
    // bytes from 0x80 up from being sign-extended into the other half.
    samples.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(run.Out[at]) << 8 |
                                                 static_cast<unsigned char>(run.Out[at + 1])));
  }
  return samples;
}

TEST_F(CliTest, SixteenBitPlatesFollowTheRuleAtSixteenBits) {
  // prefix: ImageMagick's name for the kind of file, before the file's name.
  const auto noise = [&](const std::string& name, std::vector<std::string> options,
                         const std::string& prefix = "") {
    // Makes 77 random pixels, whose low bytes are as busy as the high ones, so a path that drops
    // to 8 bits on the way shows up. The pixels may differ from run to run, which does no harm
    // because the expected values are read back from the file itself.
    std::vector<std::string> args{"convert", "-size", "11x7", "xc:", "+noise", "Random"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(prefix + (dir_ / name).string());
    EXPECT_EQ(Spawn(args).Status, 0);
    return dir_ / name;
  };
  struct TCase {
    fs::path Input;
    // True when the samples must come through unchanged, false when the rule is applied to RGB.
    bool Cmyk;
  };
  const std::vector<TCase> cases = {
      {noise("rgb.png", {"-depth", "16"}, "PNG48:"), false},
      {noise("rgba.png",
             {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel", "-depth",
              "16"},
             "PNG64:"),
       false},
      {noise("grey.png", {"-colorspace", "Gray", "-depth", "16"}), false},
      {noise("rgb-tiff.tif", {"-depth", "16", "-compress", "zip"}), false},
      {noise("cmyk.tif", {"-colorspace", "CMYK", "-depth", "16", "-interlace", "plane"}), true},
  };
  for (const std::string format : {"png", "tiff"}) {
    SCOPED_TRACE(format);
    const fs::path out = Dir(format);
    std::vector<std::string> args{"separate", "-q",     "--depth", "16", "--format",
                                  format,     "--cmyk", "-o",      out};
    for (const TCase& c : cases) args.push_back(c.Input);
    const TRun run = RunTintsep(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::string ext = format == "tiff" ? "tif" : format;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Input.filename().string());
      const std::vector<std::uint16_t> in = Read16(c.Input, c.Cmyk ? "cmyk" : "rgb");
      std::array<std::vector<std::uint16_t>, 4> plates;
      for (int i = 0; i < 4; ++i) {
        const fs::path plate = out / (c.Input.stem().string() + "-" + "CMYK"[i] + "." + ext);
        // %z is the depth stored in the file. Without this check an 8-bit plate could be read at
        // 16 bits and pass for one.
        EXPECT_EQ(Spawn({"identify", "-format", "%z", plate.string()}).Out, "16");
        plates[i] = Read16(plate, "gray");
        ASSERT_EQ(plates[i].size() * (c.Cmyk ? 4 : 3), in.size());
      }
      const std::vector<std::uint16_t> cmyk =
          Read16(out / (c.Input.stem().string() + "-cmyk.tif"), "cmyk");
      int wrong = 0;
      for (std::size_t p = 0; p < plates[0].size(); ++p) {
        std::array<int, 4> want;
        if (c.Cmyk) {
          for (int i = 0; i < 4; ++i) want[i] = in[4 * p + i];
        } else {
          // Plain ints, so the differences are taken without wrapping. For r = 50000, g = 20000, b
          // = 10000 the maximum is 50000, and the inks are C = 0, M = 30000, Y = 40000 and K =
          // 65535 - 50000 = 15535.
          const int r = in[3 * p], g = in[3 * p + 1], b = in[3 * p + 2];
          const int max = std::max({r, g, b});
          want = {max - r, max - g, max - b, 65535 - max};
        }
        for (int i = 0; i < 4; ++i) {
          // Each ink is checked twice, in its own plate and in the CMYK TIFF, so one pixel can add
          // up to eight to the count.
          wrong += plates[i][p] != want[i];
          wrong += cmyk[4 * p + i] != want[i];
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(CliTest, EightBitPicturesWidenExactlyAtSixteenBits) {
  const fs::path eight = Dir("eight");
  const fs::path sixteen = Dir("sixteen");
  const fs::path cmyk = ChartAs("chart-cmyk.jpg", {"-colorspace", "CMYK"});
  // Both runs get the same inputs and options except for the depth, so any difference between the
  // folders comes from --depth.
  for (const fs::path& out : {eight, sixteen}) {
    const TRun run = RunTintsep({"separate", "-q", "--depth", out == eight ? "8" : "16", "--cmyk",
                                 "-o", out, kChart, cmyk});
    ASSERT_EQ(run.Status, 0) << run.Err;
  }
  for (const std::string stem : {"chart", "chart-cmyk"}) {
    for (const std::string name : {"-C.png", "-M.png", "-Y.png", "-K.png", "-cmyk.tif"}) {
      SCOPED_TRACE(stem + name);
      const std::string kind = name == "-cmyk.tif" ? "cmyk" : "gray";
      std::vector<std::uint16_t> widened = Read16(eight / (stem + name), kind);
      // An 8-bit value n is n * 257 at 16 bits, so that 255 becomes 65535 and 200 becomes 51400.
      // Dividing and multiplying drops any remainder of the read (51410 also gives 51400), while
      // the 16-bit files get no such rounding and must hold the exact multiples.
      for (std::uint16_t& v : widened) v = static_cast<std::uint16_t>(v / 257 * 257);
      const std::vector<std::uint16_t> wide = Read16(sixteen / (stem + name), kind);
      EXPECT_EQ(Spawn({"identify", "-format", "%z", (sixteen / (stem + name)).string()}).Out, "16");
      EXPECT_EQ(wide, widened);
    }
  }
}

TEST_F(CliTest, PngSuitePicturesOfEveryKindSeparate) {
  // In the suite's names the digit is the PNG colour type and the last two digits the bit depth:
  // basn3p04 is a 4-bit palette picture. The basi files are the interlaced ones.
  const std::vector<std::string> names = {
      "basn0g01", "basn0g02", "basn0g04", "basn0g08", "basn0g16", "basn2c08",
      "basn2c16", "basn3p01", "basn3p02", "basn3p04", "basn3p08", "basn4a08",
      "basn4a16", "basn6a08", "basn6a16", "basi0g08", "basi2c08", "basi3p08",
      "basi4a16", "basi6a08", "tbrn2c08", "tp1n3p08", "s01n3p01", "s35i3p04"};
  const fs::path out = Dir("out");
  // --yes is needed because many of these are not 24-bit, and four jobs run the batch in parallel.
  std::vector<std::string> args{"separate", "--yes", "-j", "4", "-o", out};
  for (const std::string& name : names) args.push_back(kShared / "pngsuite" / (name + ".png"));
  const TRun run = RunTintsep(args);
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (const char ink : {'C', 'M', 'Y', 'K'}) {
      // Only the existence of the plates is checked for the full list, since ImageMagick's pixels
      // could differ by the gamma it applies.
      EXPECT_TRUE(fs::exists(out / (name + "-" + ink + ".png")));
    }
  }
  // Exact plates, from copies that ImageMagick reads without a gamma correction.
  const fs::path exact = Dir("exact");
  std::vector<fs::path> copies;
  // These four are opaque and 8 bits deep, so the 8-bit rule applies to their pixels directly,
  // with no background or reduction in between.
  for (const std::string name : {"basn2c08", "basi2c08", "basn3p08", "basn0g08"}) {
    copies.push_back(WithoutGamma(kShared / "pngsuite" / (name + ".png"), Dir("copies")));
  }
  std::vector<std::string> exact_args{"separate", "--yes", "-o", exact};
  exact_args.insert(exact_args.end(), copies.begin(), copies.end());
  const TRun exact_run = RunTintsep(exact_args);
  ASSERT_EQ(exact_run.Status, 0) << exact_run.Err;
  for (const fs::path& copy : copies) {
    ExpectPlatesOf(ReadWithMagick(copy, "RGB"), ReadPlates(exact, copy.stem(), "png"),
                   copy.filename());
  }
  // Transparency and 16-bit samples are said once each, naming the file.
  EXPECT_NE(run.Err.find("basn6a08.png"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("basn2c16.png"), std::string::npos) << run.Err;
}

TEST_F(CliTest, BmpSuiteGoodPicturesSeparate) {
  const fs::path out = Dir("out");
  std::vector<std::string> args{"separate", "--yes", "--format", "bmp", "-o", out};
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(kShared / "bmpsuite/g")) {
    inputs.push_back(entry.path());
  }
  // A folder is listed in no particular order; sorting gives the same command line on each run.
  std::sort(inputs.begin(), inputs.end());
  // With an empty or incomplete suite the loops below would have little or nothing to check and
  // the test would pass.
  ASSERT_GE(inputs.size(), 20u);
  for (const fs::path& input : inputs) args.push_back(input);
  const TRun run = RunTintsep(args);
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename());
    // Reading the plates is a check of its own for every input: ReadBmpPlate reports a file that
    // is short, not 24-bit or not grey.
    const std::array<TRaster, 4> plates = ReadPlates(out, input.stem(), "bmp");
    const std::string stem = input.stem();
    // Pixel values are compared only for these kinds. For the others the test asks for well-formed
    // plates and a successful run.
    if (stem.starts_with("rgb24") || stem == "pal8" || stem == "rgb32") {
      ExpectPlatesOf(ReadWithMagick(input, "RGB"), plates, stem);
    }
  }
}

// ---- The question ------------------------------------------------------------------------------

TEST_F(CliTest, PalettePictureIsConvertedOnlyWhenConfirmed) {
  const fs::path input = WithoutGamma(kShared / "pngsuite/basn3p08.png", dir_);
  const fs::path refused = Dir("refused");
  // Spawn gives the child /dev/null as standard input, so nobody can be asked and the conversion
  // counts as not confirmed.
  const TRun no = RunTintsep({"separate", "-o", refused, input});
  EXPECT_EQ(no.Status, 1);
  EXPECT_NE(no.Err.find("basn3p08.png: picture is not 24-bit (8-bit palette); conversion was not "
                        "confirmed (use --yes)"),
            std::string::npos)
      << no.Err;
  // Snapshot lists hidden files too, so a temporary file left by the refused run would fail here
  // as well.
  EXPECT_TRUE(Snapshot(refused).empty());

  const fs::path yes = Dir("yes");
  const TRun ok = RunTintsep({"separate", "--yes", "-o", yes, input});
  ASSERT_EQ(ok.Status, 0) << ok.Err;
  ExpectPlatesOf(ReadWithMagick(input, "RGB"), ReadPlates(yes, "basn3p08", "png"), "--yes");
}

// Runs tintsep on a pseudo-terminal, answers every question with answer, and returns the exit
// status and everything shown.
TRun RunOnTerminal(const std::vector<std::string>& args, const std::string& answer) {
  std::vector<std::string> full{kTintsep};
  full.insert(full.end(), args.begin(), args.end());
  const TTerminalRun shown = RunOnPseudoTerminal(full, answer);
  // Makes sure that a question was really put. Otherwise a run that converts without asking would
  // pass for one that was answered.
  EXPECT_GT(shown.Answered, 0u) << shown.Shown;
  TRun run;
  run.Status = shown.Status;
  // A terminal shows standard output and standard error as one stream, so all of it goes into Err
  // and Out stays empty.
  run.Err = shown.Shown;
  return run;
}

TEST_F(CliTest, OnATerminalTheQuestionIsAsked) {
  const fs::path input = WithoutGamma(kShared / "pngsuite/basn3p08.png", dir_);
  const fs::path cancelled = Dir("cancelled");
  const TRun no = RunOnTerminal({"separate", "-o", cancelled, input}, "c");
  EXPECT_EQ(no.Status, 1);
  // The box's text is matched letter for letter, "Imge" included.
  EXPECT_NE(no.Err.find("Convert: The Imge will convert to \"24 bit color\" format"),
            std::string::npos)
      << no.Err;
  EXPECT_NE(no.Err.find("conversion was cancelled"), std::string::npos) << no.Err;
  EXPECT_NE(no.Err.find("[1/1] "), std::string::npos) << "no progress line: " << no.Err;
  EXPECT_TRUE(Snapshot(cancelled).empty());

  const fs::path ok = Dir("ok");
  const TRun yes = RunOnTerminal({"separate", "-o", ok, input}, "ok");
  EXPECT_EQ(yes.Status, 0) << yes.Err;
  ExpectPlatesOf(ReadWithMagick(input, "RGB"), ReadPlates(ok, "basn3p08", "png"), "OK");
}

TEST_F(CliTest, QuestionsFromSeveralJobsComeOneAtATime) {
  // The two pictures come from folders of their own but have different names, so their plates can
  // share one output folder.
  const fs::path first = WithoutGamma(kShared / "pngsuite/basn3p08.png", Dir("a"));
  const fs::path second = WithoutGamma(kShared / "pngsuite/basn3p04.png", Dir("b"));
  const fs::path out = Dir("out");
  const TRun run = RunOnTerminal({"separate", "-j", "2", "-o", out, first, second}, "o");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // Each question is whole: the file, the box's caption and text, then the prompt.
  for (const auto& [input, what] : {std::pair{first, "an 8-bit"}, std::pair{second, "a 4-bit"}}) {
    // The whole block is looked up as one string, so a line of the other job in the middle of it
    // would make the search fail. The terminal turns each line feed into carriage return and line
    // feed, hence the \r\n.
    const std::string question = "tintsep: " + input.string() + " is " + what +
                                 " palette picture; the component asks:"
                                 "\r\nConvert: The Imge will convert to \"24 bit color\" "
                                 "format\r\n[O]K / [C]ancel / [A]ll? ";
    EXPECT_NE(run.Err.find(question), std::string::npos) << run.Err;
  }
  // Four plates for each of the two inputs, and nothing besides them.
  EXPECT_EQ(Snapshot(out).size(), 8u);
}

// ---- The preview -------------------------------------------------------------------------------

TEST_F(CliTest, PreviewPanelsPrintBackThePictureOnEveryPixel) {
  // A CMYK picture's own panel is its plates printed, as the last panel is.
  const fs::path cmyk = ChartAs("chart-cmyk.jpg", {"-colorspace", "CMYK"});
  for (const fs::path& input : {kChart, kPhoto, cmyk}) {
    SCOPED_TRACE(input.filename());
    const fs::path out = Dir(input.stem());
    const TRun run = RunTintsep({"separate", "--preview", "-o", out, input});
    ASSERT_EQ(run.Status, 0) << run.Err;
    // For the CMYK input the chart serves only for its size and as storage; its samples are
    // replaced below, once the plates have been read.
    TRaster picture = ReadWithMagick(input == cmyk ? kChart : input, "RGB");
    const TRaster sheet = ReadWithMagick(out / (input.stem().string() + "-preview.png"), "RGB");
    const TPreviewLayout layout = ComputePreviewLayout(picture.Width, picture.Height);
    // At scale 1 a panel pixel is a picture pixel, which the comparison below depends on.
    ASSERT_EQ(layout.Scale, 1);
    ASSERT_EQ(sheet.Width, layout.SheetWidth);
    ASSERT_EQ(sheet.Height, layout.SheetHeight);
    const std::array<TRaster, 4> plates = ReadPlates(out, input.stem(), "png");
    // Prints the plates on paper: sample p belongs to pixel p / 3, and p % 3 pairs red with C,
    // green with M and blue with Y. C = 100 and K = 55 leave a red of 100, while C = 200 and K =
    // 100 add up to more than 255 and are held at 0.
    if (input == cmyk) {
      for (std::size_t p = 0; p < picture.Samples.size(); ++p) {
        const int ink = plates[p % 3].Samples[p / 3] + plates[3].Samples[p / 3];
        picture.Samples[p] = static_cast<std::uint8_t>(std::max(0, 255 - ink));
      }
    }
    int wrong = 0;
    for (int y = 0; y < picture.Height; ++y) {
      for (int x = 0; x < picture.Width; ++x) {
        const auto panel = [&](TPreviewPanel p, int c) {
          return sheet.At(layout.Panels[p].X + x, layout.Panels[p].Y + y, c);
        };
        const int c = plates[0].At(x, y, 0), m = plates[1].At(x, y, 0), ye = plates[2].At(x, y, 0),
                  k = plates[3].At(x, y, 0);
        // The rows follow the order of TPreviewPanel, since p is cast to it below. The first panel
        // is the picture and the last its plates printed together, and both must match exactly: R
        // = 200, G = 100, B = 50 gives C 0, M 100, Y 150 and K 55, and 255 - 100 - 55 is the green
        // of 100 again.
        const std::array<std::array<int, 3>, 6> want{{
            {picture.At(x, y, 0), picture.At(x, y, 1), picture.At(x, y, 2)},
            {255 - c, 255, 255},
            {255, 255 - m, 255},
            {255, 255, 255 - ye},
            {255 - k, 255 - k, 255 - k},
            {picture.At(x, y, 0), picture.At(x, y, 1), picture.At(x, y, 2)},
        }};
        for (int p = 0; p < 6; ++p) {
          for (int ch = 0; ch < 3; ++ch) {
            if (panel(TPreviewPanel(p), ch) != want[p][ch] && ++wrong <= 5) {
              ADD_FAILURE() << PreviewLabel(TPreviewPanel(p)) << " at " << x << "," << y;
            }
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(CliTest, PreviewOfABigPictureIsReduced) {
  const fs::path input = ChartAs("wide.png", {"-scale", "1000%"});  // 2560 x 1920
  const fs::path out = Dir("out");
  const TRun run = RunTintsep({"separate", "--preview", "-o", out, input});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // The layout is computed with the function tintsep's own header offers, and the sheet must have
  // that size. Its pixels are not compared here, as a reduced panel no longer matches the picture
  // one to one.
  const TPreviewLayout layout = ComputePreviewLayout(2560, 1920);
  EXPECT_EQ(layout.Scale, 3);
  EXPECT_LE(std::max(layout.PanelWidth, layout.PanelHeight), kPreviewMaxPanel);
  const TRaster sheet = ReadWithMagick(out / "wide-preview.png", "RGB");
  EXPECT_EQ(sheet.Width, layout.SheetWidth);
  EXPECT_EQ(sheet.Height, layout.SheetHeight);
}

// ---- Bad inputs and output faults --------------------------------------------------------------

TEST_F(CliTest, BadInputsAndOutputFaultsLeaveNothingBehind) {
  // Permission bits do not stop root, so the rows about an unreadable file and an unwritable
  // folder use paths under /proc that fail for root too.
  const bool root = geteuid() == 0;
  const std::string chart = ReadFile(kChart);
  struct Row {
    const char* name;
    // Prepares the case in dir and returns tintsep's arguments (after "separate").
    std::function<std::vector<std::string>(const fs::path& dir)> setup;
    // Must occur somewhere in standard error; the form of the lines is checked for all rows
    // together further down.
    const char* message;
    // 1 stands for an input or a write that failed, 2 for wrong usage or an output folder that
    // cannot be used.
    int status;
    // Left out by most rows; the two disk-full rows set a file size limit here.
    TRunOptions run = {};
  };
  const auto picture = [&](const fs::path& path) {
    WriteFile(path, chart);
    return path.string();
  };
  const std::vector<Row> rows = {
      {"missing file", [](const fs::path& d) { return std::vector<std::string>{(d / "pic.png")}; },
       "pic.png: no such file", 1},
      {"a folder as input",
       [](const fs::path& d) {
         // The folder carries a picture's name, so the refusal must come from what it is and not
         // from its extension.
         fs::create_directory(d / "pic.png");
         return std::vector<std::string>{d / "pic.png"};
       },
       "pic.png: is a folder", 1},
      {"unreadable file",
       [&](const fs::path& d) {
         if (root) return std::vector<std::string>{"/proc/self/mem"};
         const std::string path = picture(d / "pic.png");
         chmod(path.c_str(), 0);
         return std::vector<std::string>{path};
       },
       "unreadable", 1},
      {"not a picture",
       [](const fs::path& d) {
         WriteFile(d / "pic.png", "just some words, not a picture\n");
         return std::vector<std::string>{d / "pic.png"};
       },
       "pic.png: not a picture (unknown file format; tintsep reads BMP, PNG, JPEG, TIFF, GIF, WebP "
       "and forms)",
       1},
      {"truncated PNG",
       [&](const fs::path& d) {
         WriteFile(d / "pic.png", std::string_view(chart).substr(0, chart.size() / 2));
         return std::vector<std::string>{d / "pic.png"};
       },
       "pic.png: PNG: the file is truncated", 1},
      {"corrupt PNG",
       [&](const fs::path& d) {
         std::string bad = chart;
         // XOR with a nonzero value changes every one of these 60 bytes. The signature and the
         // header chunk, which end at byte 33, stay whole, so the file is still recognised as a
         // PNG and fails only in what follows.
         for (std::size_t i = 200; i < 260; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5a);
         WriteFile(d / "pic.png", bad);
         return std::vector<std::string>{d / "pic.png"};
       },
       "pic.png: PNG: the file is damaged: invalid", 1},
      {"a truncated CMYK JPEG",
       [&](const fs::path& d) {
         const std::string cmyk =
             ReadFile(fs::path(TINTSEP_SOURCE_DIR) / "testdata/formats/cmyk.jpg");
         WriteFile(d / "pic.jpg", std::string_view(cmyk).substr(0, cmyk.size() - 60));
         return std::vector<std::string>{d / "pic.jpg"};
       },
       "pic.jpg: JPEG: the file is truncated", 1},
      {"over the pixel limit",
       [&](const fs::path& d) {
         return std::vector<std::string>{"--max-pixels", "100", picture(d / "pic.png")};
       },
       "pic.png: picture of 256 x 192 pixels (49152) is over the limit of 100 pixels", 1},
      {"output folder missing",
       [&](const fs::path& d) {
         return std::vector<std::string>{"-o", d / "nowhere", picture(d / "pic.png")};
       },
       "does not exist", 2},
      {"output folder is a file",
       [&](const fs::path& d) {
         WriteFile(d / "file", "x");
         return std::vector<std::string>{"-o", d / "file", picture(d / "pic.png")};
       },
       "is not a folder", 2},
      {"output folder unwritable",
       [&](const fs::path& d) {
         if (root) return std::vector<std::string>{"-o", "/proc/self", picture(d / "pic.png")};
         fs::create_directory(d / "locked");
         chmod((d / "locked").c_str(), 0555);
         return std::vector<std::string>{"-o", d / "locked", picture(d / "pic.png")};
       },
       "output folder", 2},
      {"disk full (file size limit)",
       [&](const fs::path& d) {
         // A plate of 256 x 192 pixels takes 768 * 192 = 147456 bytes as a 24-bit BMP, well over
         // the limit of 60000.
         return std::vector<std::string>{"--format", "bmp", picture(d / "pic.png")};
       },
       "file too large", 1, TRunOptions{.FileSizeLimit = 60000}},
      {"disk full at the last file of a set",
       [&](const fs::path& d) {
         // The message names the preview, so the four plates fitted under the limit and the last
         // file did not. The snapshot then requires that the plates already made are gone and the
         // old files still there.
         return std::vector<std::string>{"--preview", picture(d / "pic.png")};
       },
       "pic-preview.png: file too large", 1, TRunOptions{.FileSizeLimit = 20000}},
      {"an input that would be overwritten",
       [&](const fs::path& d) {
         // The plate for cyan of pic.png would get this very name. The file need not be a picture,
         // because being listed as an input is enough to protect it.
         WriteFile(d / "pic-C.png", "not a picture, but an input all the same");
         return std::vector<std::string>{picture(d / "pic.png"), d / "pic-C.png"};
       },
       "would overwrite the input", 1},
      {"two inputs with the same outputs",
       [&](const fs::path& d) {
         // Both inputs have the stem "pic", and plates are named by the stem alone, so the two
         // sets would collide in one output folder.
         fs::create_directory(d / "a");
         WriteFile(d / "a/pic.png", "not a picture");
         return std::vector<std::string>{d / "a/pic.png", picture(d / "pic.png")};
       },
       "would be those of", 1},
      {"usage: bad format",
       [](const fs::path&) {
         return std::vector<std::string>{"--format", "gif", "x.png"};
       },
       "tintsep: --format wants png, tiff or bmp", 2},
      {"usage: no input", [](const fs::path&) { return std::vector<std::string>{}; },
       "Try 'tintsep --help'", 2},
      {"usage: bad job count",
       [](const fs::path&) {
         return std::vector<std::string>{"-j", "0", "x.png"};
       },
       "-j wants a whole number", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row's index makes the folder's name, such as row-0, so no row sees the files of another.
    const fs::path dir = Dir(std::string("row-") + std::to_string(&row - rows.data()));
    std::vector<std::string> args = row.setup(dir);
    // Old files of the same names as the outputs, which must stay as they were.
    for (const char ink : {'C', 'M', 'Y', 'K'}) {
      WriteFile(dir / (std::string("pic-") + ink + ".bmp"), "old");
    }
    // The row about an overwritten input has already put its own pic-C.png here, which must not be
    // replaced.
    if (!fs::exists(dir / "pic-C.png")) WriteFile(dir / "pic-C.png", "old");
    // Taken after the setup and the old files but before the run, so every difference found later
    // is the run's doing.
    const auto before = Snapshot(dir);
    args.insert(args.begin(), "separate");
    // Rows that test the output folder bring their own -o; the others write into the row's folder,
    // beside the old files. The option goes in right after "separate", which has to be in place
    // first.
    if (std::find(args.begin(), args.end(), "-o") == args.end()) {
      args.insert(args.begin() + 1, {"-o", dir.string()});
    }
    const TRun run = RunTintsep(args, row.run);
    EXPECT_EQ(run.Status, row.status) << run.Err;
    EXPECT_NE(run.Err.find(row.message), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("tintsep: "), 0u) << run.Err;
    // One line per problem, each of tintsep's own.
    std::istringstream lines(run.Err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.starts_with("tintsep: ") || line.starts_with("Try 'tintsep --help'"))
          << line;
    }
    // Names and contents must both be unchanged: no plate replaced, none added and no temporary
    // file left.
    EXPECT_EQ(Snapshot(dir), before) << "files were left behind or changed";
    EXPECT_TRUE(run.Out.empty()) << run.Out;
  }
}

TEST_F(CliTest, MixedBatchDoesTheGoodOneAndFails) {
  const fs::path out = Dir("out");
  const TRun run = RunTintsep({"separate", "-o", out, (dir_ / "missing.png"), kChart});
  // One failed input decides the status of the batch, although the other one is finished and its
  // plates are kept.
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("missing.png: no such file"), std::string::npos) << run.Err;
  ExpectPlatesOf(ReadWithMagick(kChart, "RGB"), ReadPlates(out, "chart", "png"), "good one");
  EXPECT_EQ(Snapshot(out).size(), 4u);
}

// BMP plates are made in their own files where the file system allows; standard output takes the
// other route, writing each plate out. Both must give the same bytes, resolution included.
TEST_F(CliTest, BmpPlatesMadeInTheirFilesAreTheBytesWrittenOut) {
  const fs::path out = Dir("out");
  const fs::path photo = Dir("in") / "chelsea.png";  // at 300 dpi, not the BMP header's 72
  ASSERT_EQ(Spawn({"convert", kPhoto, "-units", "PixelsPerInch", "-density", "300", photo}).Status,
            0);
  // The new plate is shorter than this, so a file that was not cut to its new length would keep a
  // tail of x's and fail the comparison.
  WriteFile(out / "chelsea-K.bmp", std::string(1 << 20, 'x'));  // an old, longer plate
  const TRun run = RunTintsep({"separate", "--format", "bmp", "-o", out, photo});
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (const std::string ink : {"C", "M", "Y", "K"}) {
    // Standard output takes one plate per run, hence -p and a run for each ink.
    const TRun piped = RunTintsep({"separate", "--format", "bmp", "-p", ink, "-o", "-", photo});
    ASSERT_EQ(piped.Status, 0) << piped.Err;
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
    EXPECT_TRUE(ReadFile(out / ("chelsea-" + ink + ".bmp")) == piped.Out) << ink;
    // Bytes 38 to 41 of a BMP are the horizontal resolution in pixels per metre, little-endian:
    // 0x2e23 is 11811, which is 300 / 0.0254 rounded. The length is given because the literal
    // holds zero bytes.
    EXPECT_EQ(piped.Out.substr(38, 4), std::string("\x23\x2e\0\0", 4)) << "11811 px/m";
  }
  EXPECT_EQ(Snapshot(out).size(), 4u);
}

TEST_F(CliTest, RerunReplacesOldOutputs) {
  const fs::path out = Dir("out");
  WriteFile(out / "chart-K.png", "old");
  const TRun run = RunTintsep({"separate", "-o", out, kChart});
  ASSERT_EQ(run.Status, 0) << run.Err;
  ExpectPlatesOf(ReadWithMagick(kChart, "RGB"), ReadPlates(out, "chart", "png"), "replaced");
  EXPECT_EQ(Snapshot(out).size(), 4u);
  struct stat st;
  ASSERT_EQ(stat((out / "chart-K.png").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // A replaced plate must have the permissions of an ordinary new file, 0644 under a mask of 022.
  // One that kept the 0600 of a private temporary file would fail.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// ---- The designer and convert -----------------------------------------------------------------

// A binary form: its class and name, then property lines already encoded.
std::string BinaryForm(const std::string& cls, const std::string& name,
                       const std::string& properties = "") {
  // A string is one length byte and its characters, so "TShopForm" becomes \x09TShopForm; this
  // form holds at most 255 characters.
  const auto shortString = [](const std::string& s) { return static_cast<char>(s.size()) + s; };
  // The first of the two closing zeros ends the property list, the second the list of child
  // components.
  return "TPF0" + shortString(cls) + shortString(name) + properties + std::string(2, '\0');
}

TEST_F(CliTest, DesignerAndConvertEscapeWhatTheyQuote) {
  // The property below is encoded as its name with a length byte (4, "Hint"), the type byte 6 for
  // a short string, then the value's length 3 and x, ESC, y.
  const fs::path form = dir_ / "esc.dfm";
  // A string value holding an escape sequence; names cannot hold one (the readers refuse them).
  WriteFile(form, BinaryForm("TShopForm", "Form1", "\x04Hint\x06\x03x\x1by"));
  const fs::path badName = dir_ / "name.dfm";
  WriteFile(badName, BinaryForm("T\x1b[31m", "Form1"));
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* shown;  // in stdout or stderr
  };
  // Inside a listed string the escape character appears in Pascal notation as #27, while messages
  // show it as \x1b.
  const std::vector<Row> rows = {
      {"a listed string", {"design", "load " + form.string(), "list"}, 0, "Hint = 'x'#27'y'"},
      {"a refused class name",
       {"design", "load " + badName.string()},
       1,
       "the class name 'T\\x1B[31m' is not an identifier"},
      {"an unknown command", {"design", "frob\x1b[1m"}, 1, "unknown command 'frob\\x1b[1m'"},
      {"an unknown option", {"design", "--frob\x1b[1m"}, 2, "'--frob\\x1b[1m'"},
      {"a file name in convert",
       {"convert", (dir_ / "no\x1b[1m.dfm").string(), "out.dfm"},
       1,
       "no\\x1b[1m.dfm"},
      {"an option of convert", {"convert", "-\x1b[1m"}, 2, "'-\\x1b[1m'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TRun run = RunTintsep(row.args);
    EXPECT_EQ(run.Status, row.status) << run.Err;
    EXPECT_NE((run.Out + run.Err).find(row.shown), std::string::npos) << run.Out << run.Err;
    // Whatever the text says, no raw escape byte may reach the terminal, where it could change
    // colours or move the cursor.
    EXPECT_EQ((run.Out + run.Err).find('\x1b'), std::string::npos) << run.Out << run.Err;
  }
}

// Every file the designer and convert read is a regular one, read within a limit: nothing waits on
// a FIFO or grows on a device.
TEST_F(CliTest, DesignerAndConvertReadOnlyRegularFilesWithinLimits) {
  // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
  // Should the tool ever open it that way, KillAfter ends the run and the status check fails
  // instead of the test hanging.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir_ / "big.txt";
  WriteFile(big, "list\n");
  // Extends the file with zeros to 16777217 bytes, one more than the limit that the message names.
  fs::resize_file(big, (16u << 20) + 1);
  const fs::path longLine = dir_ / "long.txt";
  WriteFile(longLine, "list\n#" + std::string(1u << 20, 'x') + "\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"a FIFO as script", {"design", "--script", fifo}, "fifo: not a regular file"},
      {"a FIFO as form",
       {"design", "load " + fifo},
       "argument 1: " + fifo + ": not a regular file"},
      {"a FIFO as picture",
       {"design", "new TForm1", "add TImage Image1", "picture Image1 " + fifo},
       "argument 3: " + fifo + ": not a regular file"},
      {"a FIFO to convert",
       {"convert", fifo, (dir_ / "out.dfm").string()},
       "fifo: not a regular file"},
      {"a device as script", {"design", "--script", "/dev/zero"}, "/dev/zero: not a regular file"},
      {"a script over the limit",
       {"design", "--script", big.string()},
       "big.txt: more than a script may hold (16777216 bytes)"},
      {"a line over the limit",
       {"design", "--script", longLine.string()},
       "long.txt:2: the line is longer than a command may be (1048576 bytes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TRun run = RunTintsep(row.args, {.KillAfter = 120});
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find(row.message), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << run.Out;
  }
  // The refused conversion must not have created its output file.
  EXPECT_FALSE(fs::exists(dir_ / "out.dfm"));
}

TEST_F(CliTest, DesignerRefusesDataForAnUnboundPlate) {
  const fs::path form = dir_ / "plates.dfm";
  // Each argument after the options is one command of the designer, run in order. The third one
  // fails, so the save after it must not happen, which the last check confirms.
  const TRun run = RunTintsep({"design", "--package", "Tintsep", "new TPlatesForm PlatesForm",
                               "add TDvCMYKImage Image1", "set Image1.KBitMap.Data {00000000}",
                               "save " + form.string()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("argument 3: Image1.KBitMap: a plate is bound by the application"),
            std::string::npos)
      << run.Err;
  EXPECT_FALSE(fs::exists(form));
}

// The commands a help lists ("  NAME ..." lines after its heading) are the ones its unknown-command
// message names, and each of tintsep's answers --help.
TEST_F(CliTest, HelpAndUnknownCommandNameTheSameCommands) {
  // Reads the lines after the heading as long as they start with two blanks. A third blank marks a
  // continuation line, which is skipped; otherwise the name runs to the next blank.
  const auto listed = [](const std::string& help, const std::string& heading) {
    std::vector<std::string> names;
    std::istringstream lines(help.substr(help.find(heading) + heading.size()));
    for (std::string line; std::getline(lines, line) && line.starts_with("  ");)
      if (line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
  };
  const auto named = [](const std::string& err) {
    std::vector<std::string> names;
    // Cuts out the list in parentheses, as in "(separate, palette, design or convert)". The final
    // " or " is turned into a comma so that one split serves the whole list, and the blank after
    // each comma is dropped.
    std::string inside = err.substr(err.find('(') + 1, err.find(')') - err.find('(') - 1);
    for (std::size_t at; (at = inside.find(" or ")) != std::string::npos;)
      inside.replace(at, 4, ", ");
    std::istringstream words(inside);
    for (std::string word; std::getline(words, word, ',');)
      names.push_back(word.substr(word[0] == ' '));
    return names;
  };
  const TRun help = RunTintsep({"--help"});
  const std::vector<std::string> commands = listed(help.Out, "Commands:\n");
  EXPECT_EQ(commands, named(RunTintsep({"frobnicate"}).Err));
  // Two empty lists would also be equal, so the number is checked too. It has to be changed when a
  // command is added.
  EXPECT_EQ(commands.size(), 4u) << help.Out;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const TRun run = RunTintsep({command, "--help"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("tintsep " + command), std::string::npos) << run.Out;
  }
  const TRun design = RunTintsep({"design", "--help"});
  const std::vector<std::string> designCommands = listed(design.Out, "arguments first.\n\n");
  EXPECT_EQ(designCommands, named(RunTintsep({"design", "frobnicate"}).Err));
  EXPECT_EQ(designCommands.size(), 8u) << design.Out;
}

// ---- Machine-readable output --------------------------------------------------------------------

// --json: an object a line for each input as it ends (its files with their sizes, its notes, pages
// included, the outcome and why), then a summary; python3's own reader takes every line, and
// names that are not text come out escaped. It refuses -o -, which writes there too.
TEST_F(CliTest, JsonReportsEachInputAndASummary) {
  const fs::path formats = fs::path(TINTSEP_SOURCE_DIR) / "testdata/formats";
  const fs::path out = Dir("out");
  const std::string missing = (dir_ / "no\tsuch\xff.png").string();
  // Reports appear as inputs end, so a single job keeps them in the order of the arguments. The
  // plates are asked for as K,C, yet the files are listed with C first.
  const TRun run =
      RunTintsep({"separate", "--json", "-j1", "--plates", "K,C", "-o", out.string(),
                  (formats / "rgba.png").string(), (formats / "multipage.tif").string(), missing});
  EXPECT_EQ(run.Status, 1) << run.Err;
  WriteFile(dir_ / "report.jsonl", run.Out);
  // Compact output with sorted keys gives one spelling for equal data, so the comparison below
  // does not depend on tintsep's own spacing or order of keys.
  const TRun parsed = Spawn({"python3", "-m", "json.tool", "--json-lines", "--compact",
                             "--sort-keys", (dir_ / "report.jsonl").string()});
  ASSERT_EQ(parsed.Status, 0) << parsed.Err << run.Out;
  // Builds the expected list from the files on disk, so the reported sizes are checked against the
  // real ones.
  const auto files = [&](const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
      const fs::path path = out / name;
      list += std::string(list.empty() ? "" : ",") + "{\"path\":\"" + path.string() +
              "\",\"size\":" + std::to_string(fs::file_size(path)) + "}";
    }
    return "[" + list + "]";
  };
  // The first page of the TIFF is separated and its files are listed, but the second needs a
  // confirmation nobody gives, so the input counts as failed. Together with the missing file that
  // makes failed 2 and ok 1, and an exit status of 1.
  const std::string want =
      "{\"files\":" + files({"rgba-C.png", "rgba-K.png"}) + ",\"input\":\"" +
      (formats / "rgba.png").string() +
      "\",\"message\":\"\",\"notes\":[\"transparency laid on white paper\"],\"outcome\":\"ok\","
      "\"pages\":1}\n"
      "{\"files\":" +
      files({"multipage-1-C.png", "multipage-1-K.png"}) + ",\"input\":\"" +
      (formats / "multipage.tif").string() +
      "\",\"message\":\"1 of its 2 pages could not be separated\",\"notes\":[\"page 2: picture is "
      "not 24-bit (8-bit grey); conversion was not confirmed (use --yes); this page is not "
      "separated\"],\"outcome\":\"failed\",\"pages\":2}\n"
      "{\"files\":[],\"input\":\"" +
      (dir_ / "no\\tsuch\\ufffd.png").string() +
      "\",\"message\":\"no such file\",\"notes\":[],\"outcome\":\"failed\",\"pages\":0}\n"
      "{\"summary\":{\"failed\":2,\"inputs\":3,\"interrupted\":0,\"ok\":1,\"status\":1}}\n";
  EXPECT_EQ(parsed.Out, want);
  const TRun both = RunTintsep({"separate", "--json", "-o", "-", "--plates", "K", kChart.string()});
  EXPECT_EQ(both.Status, 2);
  EXPECT_NE(both.Err.find("-o - and --json both write to standard output"), std::string::npos)
      << both.Err;
  EXPECT_EQ(both.Out, "");
}

// ---- The shells' completions -------------------------------------------------------------------

// Returns the words a shell's completion of tintsep offers for line, as the generated scripts give
// them; a value completed after "--opt=" without that prefix (bash gives it so). The shell runs in
// cwd when given.
std::set<std::string> CompleteIn(const std::string& shell, const std::string& line,
                                 const fs::path& cwd = {}) {
  const std::string dir = TINTSEP_COMPLETIONS;
  TRun run;
  // The line is passed as an argument and reaches the script as $1, the second "bash" being $0, so
  // the shell never parses it as code. The script fills the variables bash would set, calls the
  // completion function itself and prints COMPREPLY a word a line.
  if (shell == "bash") {
    // As bash hands a line to a completion: '=' breaks words, an empty last word when it ends
    // with a blank.
    run = Spawn(
        {"bash", "-c",
         "source " + dir +
             "/bash/tintsep && read -ra COMP_WORDS <<< \"$1\" && "
             "[[ $1 == *' ' ]] && COMP_WORDS+=('');"
             "w=${COMP_WORDS[-1]}; [[ $w == --*=* ]] && unset 'COMP_WORDS[-1]' && "
             "COMP_WORDS+=(\"${w%%=*}\" = \"${w#*=}\");"
             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tintsep; printf '%s\\n' \"${COMPREPLY[@]}\"",
         "bash", line},
        {.KillAfter = 60, .Cwd = cwd});
  } else if (shell == "zsh") {
    run = Spawn({"zsh", TINTSEP_ZSH_CAPTURE, dir + "/zsh", line}, {.KillAfter = 60, .Cwd = cwd});
  } else {
    run = Spawn({"fish", "--no-config", "-c",
                 "source " + dir + "/fish/tintsep.fish; complete -C $argv[1]", line},
                {.KillAfter = 60, .Cwd = cwd});
  }
  EXPECT_EQ(run.Status, 0) << shell << ": " << run.Err;
  // Without a blank, rfind gives npos and adding 1 wraps to 0, so the whole line is the last word.
  const std::string last = line.substr(line.rfind(' ') + 1);
  // For a line ending in --format= this is "--format=". It is taken off any word that starts with
  // it, so --format=png from one shell and png from another compare as the same.
  const std::string option = last.starts_with("--") && last.find('=') != std::string::npos
                                 ? last.substr(0, last.find('=') + 1)
                                 : "";
  std::set<std::string> words;
  std::istringstream lines(run.Out);
  for (std::string word; std::getline(lines, word);) {
    word = word.substr(0, word.find('\t'));  // fish: the word, a tab, its description
    if (!option.empty() && word.starts_with(option)) word.erase(0, option.size());
    // Blank lines are dropped: the bash script's printf prints one even when there is nothing to
    // offer.
    if (!word.empty()) words.insert(word);
  }
  return words;
}

// Each shell completes subcommands, options in both spellings, option values after a blank or an
// '=', the designer's commands and the packages beside the tool, all from the tables that parse.
TEST_F(CliTest, EveryShellCompletesFromTheOptionTables) {
  // The shells inherit this, so a tintsep looked up by name is the one just built.
  setenv("PATH", (std::string(TINTSEP_BIN_DIR) + ":" + getenv("PATH")).c_str(), 1);
  struct Case {
    std::string line;
    std::set<std::string> want;  // all of these
    bool exact;                  // and nothing else
  };
  std::vector<Case> cases = {
      {"tintsep sep", {"separate"}, true},
      {"tintsep ", {"separate", "palette", "design", "convert"}, false},
      {"tintsep separate --format=", {"png", "tiff", "bmp"}, true},
      {"tintsep separate --format ", {"png", "tiff", "bmp"}, true},
      {"tintsep separate --no-c", {"--no-clobber"}, true},
      {"tintsep separate -", {"-o", "-p", "-y", "-j", "--output", "--jobs"}, false},
      {"tintsep separate --plates=n", {"none"}, true},
      {"tintsep design l", {"list", "load"}, true},
      {"tintsep design --package=", {"Tintsep"}, false},
      {"tintsep design --package T", {"Tintsep"}, false},
  };
  // The expected options come from OptionTable and must match exactly, so an option that a shell
  // does not offer, or one offered without being in the table, fails here.
  for (const char* command : {"separate", "palette", "design", "convert"}) {
    Case every{std::string("tintsep ") + command + " --", {}, true};
    for (const TOptionInfo& option : OptionTable(command))
      every.want.insert("--" + std::string(option.Long));
    cases.push_back(every);
  }
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(shell + ": '" + c.line + "'");
      const std::set<std::string> got = CompleteIn(shell, c.line);
      // The completion subcommand exists but is not offered for any of these lines.
      EXPECT_FALSE(got.contains("completion"));
      if (c.exact) {
        EXPECT_EQ(got, c.want);
      } else {
        for (const std::string& word : c.want) EXPECT_TRUE(got.contains(word)) << word;
      }
    }
  }
}

// What a shell offers is the name itself, quoted when it goes in: a package or file whose name
// holds shell syntax runs nothing, and is neither split nor globbed into other names.
TEST_F(CliTest, EveryShellOffersHostileNamesAsThemselves) {
  // A copy of the tool, its modules where its run path looks, and beside it modules by such names:
  // files carrying the unit table's symbol, which is what the tool takes for a package.
  const fs::path bin = Dir("bin");
  fs::copy_file(kTintsep, bin / "tintsep");
  fs::create_directory_symlink(TINTSEP_BIN_DIR, Dir("lib") / "tintsep");
  setenv("PATH", (bin.string() + ":" + getenv("PATH")).c_str(), 1);
  const fs::path work = Dir("work");
  // Covers command substitution in both spellings, a glob, a blank, both quotes, a separator, a
  // colon, a backslash and a line break. The first name uses ${IFS} because its command works
  // without holding a blank. If a shell ran either of the touch commands, a file named PWNED would
  // appear.
  const std::set<std::string> names = {
      "$(touch${IFS}PWNED)", "`touch PWNED`", "*",   "a b",         "it's",
      "say\"hi\"",           "semi;colon",    "x:y", "back\\slash", "new\nline"};
  for (const std::string& name : names) {
    // The same names are used twice, as package modules beside the tool and as plain files in the
    // working folder, so both kinds of completion meet them.
    WriteFile(bin / ("lib" + name + ".so"), std::string(Vcl::kPackageUnitsSymbol) + '\0');
    WriteFile(work / name, "");
  }
  const std::string folder = "d $(touch${IFS}PWNED) x";
  fs::create_directory(work / folder);
  for (const std::string shell : {"bash", "zsh", "fish"}) {
    // A line break cannot be one line of the tool's package list, which leaves that name out, nor
    // of bash's compgen, which gives the file as two pieces (that name nothing), nor of fish's
    // complete -C; zsh shows the file, as \n.
    std::set<std::string> files = names;
    files.erase("new\nline");
    std::set<std::string> packages = files;
    if (shell == "zsh") files.insert("new\\nline");
    files.insert(folder);
    const struct {
      std::string line;
      std::set<std::string> want;  // all of these
    } cases[] = {
        {"tintsep design --package ", packages},
        {"tintsep separate ", files},
        {"tintsep palette --glyphs ", {folder}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(shell + ": '" + c.line + "'");
      std::set<std::string> got;
      // The shell runs in the work folder, which is where the files are looked up and where a
      // command that was run would leave its PWNED.
      for (std::string word : CompleteIn(shell, c.line, work)) {
        if (word.ends_with('/')) word.pop_back();  // fish marks a folder so
        got.insert(word);
      }
      for (const std::string& word : c.want) EXPECT_TRUE(got.contains(word)) << word;
      // Nothing offered is a piece of a name, nor a file a package's name was globbed into.
      std::vector<std::string> pieces = {"a", "b", "x", "PWNED"};
      // A package list leaves out the name with the line break altogether, so neither half of it
      // may appear. The folder's name could get in only if a package called * were expanded as a
      // pattern.
      if (c.line.ends_with("--package ")) {
        pieces.insert(pieces.end(), {"new", "line", folder});
      }
      if (c.line.ends_with("--glyphs ")) {
        // --glyphs takes a folder, so the single folder must be offered and none of the files.
        EXPECT_EQ(got, c.want);
      }
      for (const std::string& piece : pieces) EXPECT_FALSE(got.contains(piece)) << piece;
      EXPECT_FALSE(fs::exists(work / "PWNED"));
      EXPECT_FALSE(fs::exists(dir_ / "PWNED"));
    }
  }
}

// convert writes a binary form file as design's save does, the resource heading before TPF0, with
// --binary or by default from text; and its text read back is the text converted.
TEST_F(CliTest, ConvertWritesTheBinaryFileDesignSaves) {
  const fs::path text = dir_ / "text.dfm";
  const fs::path saved = dir_ / "saved.dfm";
  // One run saves the same form twice, as text and as binary, which gives convert both an input
  // and the exact bytes it should produce.
  TRun run = RunTintsep({"design", "--package", "Tintsep", "new TPlatesForm PlatesForm",
                         "add TDvCMYKImage Image1", "set Image1.Hint 'It''s'",
                         "save " + text.string(), "save " + saved.string() + " binary"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // The heading is the bytes FF 0A 00, the class name in capitals and a zero: 3 + 11 + 1 = 15
  // bytes. Both literals need an explicit length because of the zeros in them.
  ASSERT_EQ(ReadFile(saved).substr(0, 15), std::string("\xFF\x0A\x00TPLATESFORM\x00", 15));
  // The empty list stands for a run without an option, where text input must become binary by
  // itself.
  for (const std::vector<std::string>& how : {std::vector<std::string>{"--binary"}, {}}) {
    SCOPED_TRACE(how.empty() ? "by default" : how[0]);
    const fs::path binary = dir_ / "binary.dfm";
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), how.begin(), how.end());
    args.insert(args.end(), {text.string(), binary.string()});
    run = RunTintsep(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadFile(binary), ReadFile(saved));
    const fs::path back = dir_ / "back.dfm";
    run = RunTintsep({"convert", "--text", binary.string(), back.string()});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ReadFile(back), ReadFile(text));
  }
}

// A picture given where a form is wanted is named for what it is, not for what a form lacks.
TEST_F(CliTest, ConvertAndLoadSayAPictureIsNoForm) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", kPhoto.string(), (dir_ / "x.dfm").string()},
        {"design", "load " + kPhoto.string()}}) {
    SCOPED_TRACE(args[0]);
    const TRun run = RunTintsep(args);
    EXPECT_EQ(run.Status, 1);
    // The line feed is part of the text looked for, so nothing may follow the sentence on its
    // line.
    EXPECT_NE(run.Err.find(kPhoto.string() + " is a PNG picture, not a form\n"), std::string::npos)
        << run.Err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.dfm"));
}

// An unknown command or option of every subcommand and of the designer names the nearest one.
TEST_F(CliTest, UnknownNamesGetTheNearestKnownOne) {
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"seperate", "a.png"},
       "unknown command 'seperate' (separate, palette, design or convert); "
       "did you mean 'separate'?\n"},
      {{"separate", "--formt=png", "a.png"}, "did you mean '--format'?\n"},
      {{"palette", "--glyph=x"}, "did you mean '--glyphs'?\n"},
      {{"design", "--scrpit=x"}, "did you mean '--script'?\n"},
      {{"design", "new TForm1", "lsit"}, "did you mean 'list'?\n"},
      {{"convert", "--binray", "a", "b"}, "did you mean '--binary'?\n"},
      {{"completion", "zhs"}, "did you mean 'zsh'?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const TRun run = RunTintsep(c.args);
    // A wrong word on tintsep's own command line is a usage error and gives 2. The case with "new
    // TForm1" has a valid first command and fails in a later one, which counts as a failed run and
    // gives 1.
    EXPECT_EQ(run.Status, c.args[1] == "new TForm1" ? 1 : 2);
    EXPECT_NE(run.Err.find(c.want), std::string::npos) << run.Err;
  }
}

TEST_F(CliTest, HelpVersionAndCommands) {
  const TRun help = RunTintsep({"separate", "--help"});
  EXPECT_EQ(help.Status, 0);
  // The help must state the rule for black that the plates are tested against: for R, G, B of 200,
  // 100, 50, K is 255 - 200 = 55.
  EXPECT_NE(help.Out.find("K = 255 - max(R, G, B)"), std::string::npos);
  EXPECT_EQ(RunTintsep({"--help"}).Status, 0);
  const TRun version = RunTintsep({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_NE(version.Out.find("tintsep 1."), std::string::npos);
  const TRun unknown = RunTintsep({"frobnicate"});
  EXPECT_EQ(unknown.Status, 2);
  EXPECT_NE(unknown.Err.find("unknown command 'frobnicate'"), std::string::npos);
  // Running without any argument is a usage error, unlike --help, which succeeds.
  EXPECT_EQ(RunTintsep({}).Status, 2);
}

}  // namespace
}  // namespace Tintsep
