// End-to-end runs of the built tintsep for the command-line habits and the metadata it carries:
// each case through the executable, each written property read back by ImageMagick, exiftool or
// libtiff's tiffinfo.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Cpu.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

const std::string kTintsep = TINTSEP_BIN_DIR "/tintsep";
// Several tests lean on the properties of this one picture: it is 256 x 192, which the orientation
// and pipe tests compare with, and the resolution test expects it to record no resolution at all.
// A replacement must match them.
const fs::path kChart = fs::path(TINTSEP_SOURCE_DIR) / "testdata/sample/chart.png";
const fs::path kOwn = fs::path(TINTSEP_SOURCE_DIR) / "testdata/formats";
const fs::path kSuite = fs::path(TINTSEP_SUITES) / "pngsuite";

// Status is the exit code, or 128 plus the signal number for a process that was killed; it stays
// -1 until a run fills it. Runs on a pseudo-terminal put all they showed in Err and leave Out
// empty.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs a shell command line (so that pipes are real pipes), stdin from /dev/null unless the line
// says otherwise; cpu >= 0 pins the child to that processor.
TRun Shell(const std::string& line, int cpu = -1) {
  // The name is built before the fork, so parent and child agree on it, and the process id keeps
  // test programs running side by side from reading each other's output. Within one program the
  // runs follow one another and each removes its files.
  const fs::path out = fs::temp_directory_path() / ("habits-out-" + std::to_string(getpid()));
  const fs::path err = fs::temp_directory_path() / ("habits-err-" + std::to_string(getpid()));
  const pid_t pid = fork();
  if (pid == 0) {
    // The mask is set before execl because it is inherited through exec and by later children: the
    // shell and every command in its line then run on that one processor.
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    // An exec with nothing but redirections changes the shell's own descriptors, so the rest of
    // the line inherits them, every stage of a pipeline included. A command that has its own
    // redirection or reads a pipe still overrides this.
    const std::string full =
        "exec </dev/null >'" + out.string() + "' 2>'" + err.string() + "'; " + line;
    execl("/bin/sh", "sh", "-c", full.c_str(), nullptr);
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied from
    // the test program, which would otherwise run or be flushed twice; 127 is the status a shell
    // gives for a command it cannot find.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A shell ended by signal 11 gives 128 + 11 = 139, so a crash can never pass for the tool's own
  // statuses 0, 1 and 2. The files are read only after waitpid, when the shell has finished.
  TRun run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out),
           ReadFile(err)};
  fs::remove(out);
  fs::remove(err);
  return run;
}

// Single quotes keep blanks, commas and other special characters in folder names from the shell.
// The path itself must hold no single quote, as that would end the quoting early.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs tintsep on a pseudo-terminal with extra environment, answering each question with answer.
TRun OnTerminal(const std::string& env, const std::string& args, const std::string& answer = "o",
                int* asked = nullptr) {
  // The exec makes env, and then tintsep, take the place of the shell, so the status that comes
  // back is the tool's own. env is a string of NAME=VALUE words that the shell splits, and args is
  // read by the shell too, so paths in it must be quoted.
  const TTerminalRun shown = RunOnPseudoTerminal(
      {"/bin/sh", "-c", "exec env " + env + " '" + kTintsep + "' " + args}, answer);
  if (asked) *asked = static_cast<int>(shown.Answered);
  TRun run;
  run.Status = shown.Status;
  run.Err = shown.Shown;
  return run;
}

// The resolution as ImageMagick reads it, in pixels per inch: "X Y".
std::pair<double, double> MagickDpi(const fs::path& file) {
  const TRun run = Shell("convert " + Quote(file) + " -units PixelsPerInch -format '%x %y' info:");
  EXPECT_EQ(run.Status, 0) << file << run.Err;
  std::pair<double, double> dpi{0, 0};
  // Output that holds no number leaves 0 in the pair, which callers read as no resolution
  // recorded.
  std::istringstream(run.Out) >> dpi.first >> dpi.second;
  return dpi;
}

// The EXIF orientation as exiftool reads it (0 when there is none).
int ExifOrientation(const fs::path& file) {
  const TRun run = Shell("exiftool -s3 -n -Orientation " + Quote(file));
  EXPECT_EQ(run.Status, 0) << file << run.Err;
  // A damaged EXIF block can still yield a value, so a warning from exiftool counts as a failure
  // even when the orientation was read.
  EXPECT_EQ(run.Err.find("Warning"), std::string::npos) << file << run.Err;
  return run.Out.empty() ? 0 : std::stoi(run.Out);
}

// Builds a PNG chunk: a big-endian length that counts only the data, the type, the data, then the
// checksum. For 300 bytes of data the length bytes are 00 00 01 2C. type must have four
// characters, as exactly four are copied from it.
std::string Chunk(const char* type, const std::string& data) {
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (24 - 8 * i));
  const std::string body = std::string(type, 4) + data;
  out += body;
  // PNG's CRC covers the type and the data but not the length, which is why body is put together
  // apart from out.
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (24 - 8 * i));
  return out;
}

// A PNG with a chunk put in right after IHDR.
fs::path PngWith(const fs::path& png, const std::string& chunk, const fs::path& to) {
  const std::string bytes = ReadFile(png);
  // 33 is the 8-byte signature plus the whole IHDR chunk: 4 bytes of length, 4 of type, 13 of data
  // and 4 of CRC. Right after it is a valid place for an iCCP chunk, which must come before the
  // palette and the pixel data.
  WriteFile(to, bytes.substr(0, 33) + chunk + bytes.substr(33));
  return to;
}

// An EXIF block (TIFF structure, little-endian) with Orientation and a resolution in inches.
std::string ExifBlock(int orientation, std::uint32_t dpi) {
  // The explicit lengths matter: without them the strings would end at their first zero byte. The
  // header is the byte order mark, the number 42 and the offset of the first directory, 8, which
  // is just behind the header.
  std::string b = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  const auto u16 = [&](unsigned v) {
    b += static_cast<char>(v & 255);
    b += static_cast<char>(v >> 8);
  };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
  };
  u16(4);
  // The offset of the first value too big for its entry: 8 bytes of header, 2 of entry count, four
  // entries of 12 and 4 for the next directory's offset make 62. Each rational takes 8 bytes, so
  // the second is at 70 and the block ends at 78. Adding an entry means changing both the count
  // above and the 4 here.
  const std::uint32_t rationals = 8 + 2 + 4 * 12 + 4;
  // Entries are a tag, a type, a count and a 4-byte value field, and TIFF wants them in ascending
  // order of tag. A 16-bit value sits at the front of its field, so a zero of 16 bits follows it
  // as filler; the rationals store an offset there instead.
  u16(0x0112);
  u16(3);
  u32(1);
  u16(orientation);
  u16(0);
  u16(0x011A);
  u16(5);
  u32(1);
  u32(rationals);
  u16(0x011B);
  u16(5);
  u32(1);
  u32(rationals + 8);
  u16(0x0128);
  u16(3);
  u32(1);
  u16(2);
  u16(0);
  // A zero offset ends the chain of directories. The two rationals then follow exactly where the
  // entries point, each as dpi over 1.
  u32(0);
  u32(dpi);
  u32(1);
  u32(dpi);
  u32(1);
  return b;
}

// A JPEG with an APP segment put in right after SOI.
fs::path JpegWith(const fs::path& jpeg, unsigned char marker, const std::string& payload,
                  const fs::path& to) {
  const std::string bytes = ReadFile(jpeg);
  // A JPEG segment's length counts its own two bytes but not the marker. An EXIF payload of 6 + 78
  // = 84 bytes gives 86, written as 00 56. The field has 16 bits, so a payload may hold at most
  // 65533 bytes.
  const std::size_t n = payload.size() + 2;
  std::string seg = {'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
                     static_cast<char>(n & 255)};
  // The first two bytes are the SOI marker, so the new segment comes ahead of a JFIF segment the
  // file already has. The tests with both thus give the reader the EXIF block first.
  WriteFile(to, bytes.substr(0, 2) + seg + payload + bytes.substr(2));
  return to;
}

// Test inputs are derived with ImageMagick inside the temporary folder and handed to the built
// tool through the shell. Tintsep puts its quoted path only in front of the first command, so a
// test that runs the tool again later in a line must spell the path out.
class HabitsTest : public TTempFolderTest {
 protected:
  fs::path Convert(const std::string& options, const std::string& name,
                   const fs::path& from = kChart) {
    const TRun run = Shell("convert " + Quote(from) + " " + options + " " + Quote(dir_ / name));
    EXPECT_EQ(run.Status, 0) << run.Err;
    return dir_ / name;
  }
  TRun Tintsep(const std::string& args) { return Shell("'" + kTintsep + "' " + args); }
};

// ---- Metadata --------------------------------------------------------------------------------

TEST_F(HabitsTest, ResolutionIsReadFromEachFormatAndWrittenToEveryOutput) {
  struct Case {
    const char* Name;
    fs::path Input;
    double Dpi;
  };
  const fs::path jpeg = Convert("-quality 95", "plain.jpg");  // JFIF with an aspect ratio only
  // The rows are evaluated from the top, and the last one reads the b.jpg that the second has
  // written, so their order matters. 50 pixels per centimetre times 2.54 is the 127 expected of
  // the TIFF.
  const Case cases[] = {
      {"PNG pHYs", Convert("-units PixelsPerInch -density 300", "a.png"), 300},
      {"JPEG JFIF", Convert("-units PixelsPerInch -density 72", "b.jpg"), 72},
      {"JPEG EXIF",
       JpegWith(jpeg, 0xE1, std::string("Exif\0\0", 6) + ExifBlock(1, 240), dir_ / "c.jpg"), 240},
      {"TIFF tags", Convert("-units PixelsPerCentimeter -density 50", "d.tif"), 127},
      {"BMP pixels per metre", Convert("-units PixelsPerInch -density 96", "BMP3:e.bmp"), 96},
      {"PNG without pHYs", kChart, 0},
      {"JPEG JFIF 72 and EXIF 300",
       JpegWith(dir_ / "b.jpg", 0xE1, std::string("Exif\0\0", 6) + ExifBlock(1, 300),
                dir_ / "f.jpg"),
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* format : {"png", "tiff", "bmp"}) {
      SCOPED_TRACE(format);
      const fs::path out = Dir(std::string(c.Name) + format);
      const TRun run = Tintsep("separate -q --cmyk --preview --format " + std::string(format) +
                               " -o " + Quote(out) + " --name x-{ink} " + Quote(c.Input));
      ASSERT_EQ(run.Status, 0) << run.Err;
      const std::string ext = format == std::string("tiff") ? "tif" : format;
      // Only the plate follows --format; the CMYK file is a TIFF and the preview a PNG in every
      // round. All three are checked because each must carry the resolution of the input.
      for (const fs::path& file :
           {out / ("x-K." + ext), out / "x-cmyk.tif", out / "x-preview.png"}) {
        SCOPED_TRACE(file.filename().string());
        const auto [x, y] = MagickDpi(file);
        if (c.Dpi == 0) {
          // Nothing recorded (0), or BMP's customary 2835 pixels per metre (72 dpi).
          EXPECT_TRUE(x == 0 || std::abs(x - 72) < 0.05) << x;
        } else {
          // PNG and BMP store whole pixels per metre, so a resolution seldom comes back exactly:
          // 96 dpi is 3779.5 per metre, stored as 3780, which reads as 96.012. Rounding to a whole
          // number is off by at most about 0.013 dpi, well within the tolerance.
          EXPECT_NEAR(x, c.Dpi, 0.05);
          EXPECT_NEAR(y, c.Dpi, 0.05);
        }
      }
    }
  }
}

// Where JFIF and EXIF disagree, EXIF's resolution is used, as ImageMagick and libvips read it, and
// a note says so.
TEST_F(HabitsTest, ExifResolutionOverJfifIsAnnounced) {
  const fs::path jpeg = JpegWith(Convert("-units PixelsPerInch -density 72", "b.jpg"), 0xE1,
                                 std::string("Exif\0\0", 6) + ExifBlock(1, 300), dir_ / "f.jpg");
  EXPECT_NEAR(MagickDpi(jpeg).first, 300, 0.05);  // the peer reads the same
  const TRun run = Tintsep("separate --plates K -o " + Quote(Dir("out")) + " " + Quote(jpeg));
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(
      run.Err.find("f.jpg: its EXIF resolution 300 dpi is used, not its JFIF density 72 dpi\n"),
      std::string::npos)
      << run.Err;
  EXPECT_NEAR(MagickDpi(dir_ / "out/f-K.png").first, 300, 0.05);
}

// -o - to a terminal is refused, as gzip refuses to pour compressed data onto one.
TEST_F(HabitsTest, PictureBytesAreNotWrittenToATerminal) {
  // The arguments are given as a list with no shell between, so the path of the chart goes in
  // unquoted here.
  const TTerminalRun run =
      RunOnPseudoTerminal({kTintsep, "separate", "--plates", "K", "-o", "-", kChart.string()}, "");
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Shown.find("standard output is a terminal"), std::string::npos) << run.Shown;
  // Every PNG file has these capital letters in its signature, so their absence shows that no
  // picture data reached the terminal. The chart's own name has them in lower case and does not
  // disturb the check.
  EXPECT_EQ(run.Shown.find("PNG"), std::string::npos);
}

TEST_F(HabitsTest, OrientationIsKeptOrAppliedOrAnnounced) {
  const fs::path tiff = Convert("-orient RightTop", "r.tif");
  // ImageMagick's RightTop is EXIF orientation 6: the first row is the right-hand side and the
  // first column the top. The three inputs thus say the same thing in a TIFF tag, a PNG chunk and
  // a JPEG segment.
  const fs::path png = PngWith(kChart, Chunk("eXIf", ExifBlock(6, 72)), dir_ / "p.png");
  const fs::path jpeg = JpegWith(Convert("-quality 95", "plain.jpg"), 0xE1,
                                 std::string("Exif\0\0", 6) + ExifBlock(6, 72), dir_ / "j.jpg");
  for (const fs::path& input : {tiff, png, jpeg}) {
    SCOPED_TRACE(input.filename().string());
    const fs::path kept = Dir("kept" + input.extension().string());
    ASSERT_EQ(Tintsep("separate --cmyk -o " + Quote(kept) + " " + Quote(input)).Status, 0);
    const std::string stem = input.stem().string();
    EXPECT_EQ(ExifOrientation(kept / (stem + "-K.png")), 6);
    EXPECT_EQ(ExifOrientation(kept / (stem + "-cmyk.tif")), 6);
    const TRun tiffinfo = Shell("tiffinfo " + Quote(kept / (stem + "-cmyk.tif")));
    EXPECT_NE(tiffinfo.Out.find("Orientation: row 0 rhs, col 0 top"), std::string::npos)
        << tiffinfo.Out;

    // Applied: the pixels turn as ImageMagick's -auto-orient turns them, and the tag says 1.
    const fs::path upright = Dir("upright" + input.extension().string());
    ASSERT_EQ(Tintsep("separate --auto-orient -o " + Quote(upright) + " " + Quote(input)).Status,
              0);
    const fs::path k = upright / (stem + "-K.png");
    // Both a tag of 1 and no tag at all, which ExifOrientation returns as 0, are accepted.
    EXPECT_NE(ExifOrientation(k), 6);
    // Hashing the bare 8-bit samples compares pixels alone, whatever the files' metadata or
    // compression. The other side computes K from the source: a pixel of 200, 100, 50 has the
    // maximum 200, which negated is 55.
    const TRun mine = Shell("convert " + Quote(k) + " -depth 8 gray:- | md5sum");
    // ImageMagick does not read PNG's eXIf: the TIFF of the same pixels stands in for it.
    const TRun theirs = Shell("convert " + Quote(input.extension() == ".png" ? tiff : input) +
                              " -auto-orient -channel RGB -separate -evaluate-sequence max"
                              " -negate -depth 8 gray:- | md5sum");
    const TRun size = Shell("identify -format '%w %h' " + Quote(k));
    EXPECT_EQ(size.Out, "192 256") << "the chart is 256 x 192, turned a quarter";
    // Two JPEG decoders may round samples differently, so for the JPEG only the turned size is
    // checked.
    if (input.extension() != ".jpg") {
      EXPECT_EQ(mine.Out, theirs.Out) << "K is 255 - max(R, G, B)";
    }
  }
  // BMP plates cannot hold it: a note says so.
  const TRun bmp = Tintsep("separate --format bmp -o " + Quote(Dir("bmp")) + " " + Quote(tiff));
  EXPECT_EQ(bmp.Status, 0);
  EXPECT_NE(bmp.Err.find("BMP plates cannot hold its EXIF orientation (6)"), std::string::npos)
      << bmp.Err;
}

TEST_F(HabitsTest, ForeignColourProfilesAndGammasAreAnnounced) {
  const std::string note = "its colour profile is ignored: the rule reads the stored numbers";
  // Not a usable profile: 128 zero bytes, the length of an ICC header, and a description that does
  // not name sRGB. The note has to come from that much alone.
  std::string icc(128, '\0');
  icc += "desc Wide Gamut RGB";
  // compressBound gives room for the worst case and compress then sets size to the bytes really
  // written. The resize drops the unused tail, which would otherwise become part of the chunk.
  uLongf size = compressBound(icc.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(icc.data()), icc.size());
  packed.resize(size);
  struct Case {
    const char* Name;
    fs::path Input;
    std::string Note;  // empty: none
  };
  const fs::path jpeg = Convert("-quality 95", "plain.jpg");
  // An iCCP chunk starts with the profile's name, its closing zero and a zero for the compression
  // method, hence the lengths 6 and 19. The first two rows pack the same profile under different
  // names, so the name alone decides whether a note is expected. The JPEG segment's two 01 bytes
  // mean part 1 of 1.
  const Case cases[] = {
      {"PNG iCCP, wide gamut",
       PngWith(kChart, Chunk("iCCP", std::string("Wide\0\0", 6) + packed), dir_ / "icc.png"), note},
      {"PNG iCCP, sRGB",
       PngWith(kChart, Chunk("iCCP", std::string("sRGB IEC61966-2.1\0\0", 19) + packed),
               dir_ / "srgb.png"),
       ""},
      {"JPEG ICC, wide gamut",
       JpegWith(jpeg, 0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + icc, dir_ / "icc.jpg"),
       note},
      {"PNG iCCP, sRGB by its contents",
       fs::path(TINTSEP_SOURCE_DIR) / "testdata/sample/chelsea.png", ""},
      {"PNG gamma 1.0", kSuite / "g10n2c08.png", "its gamma 1.00 is ignored"},
      {"PNG gamma 2.2", kSuite / "g04n2c08.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = Tintsep("separate -o " + Quote(Dir(c.Name)) + " " + Quote(c.Input));
    EXPECT_EQ(run.Status, 0) << run.Err;
    if (c.Note.empty()) {
      EXPECT_EQ(run.Err.find("ignored"), std::string::npos) << run.Err;
    } else {
      EXPECT_NE(run.Err.find(c.Note), std::string::npos) << run.Err;
      EXPECT_EQ(
          Tintsep("separate -q -o " + Quote(Dir(std::string(c.Name) + "q")) + " " + Quote(c.Input))
              .Err,
          "")
          << "--quiet drops the notes";
    }
  }
}

TEST_F(HabitsTest, EveryPageOfATiffIsSeparated) {
  const fs::path out = Dir("pages");
  const TRun run = Tintsep("separate -y -o " + Quote(out) + " " + Quote(kOwn / "multipage.tif"));
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (int page : {0, 1}) {
    SCOPED_TRACE(page);
    // The tool numbers pages from 1 in its file names while ImageMagick's index in brackets starts
    // at 0, so page 0 here is compared with multipage-1-K.png.
    const fs::path k = out / ("multipage-" + std::to_string(page + 1) + "-K.png");
    const TRun mine = Shell("convert " + Quote(k) + " -depth 8 gray:- | md5sum");
    const TRun theirs =
        Shell("convert " + Quote(kOwn / "multipage.tif") + "[" + std::to_string(page) +
              "] -colorspace sRGB -type TrueColor "
              "-channel RGB -separate -evaluate-sequence max -negate -depth 8 "
              "gray:- | md5sum");
    EXPECT_EQ(mine.Out, theirs.Out);
  }
  // A page that cannot be separated (CIE L*a*b*) is named; the others are written.
  const fs::path mixed = dir_ / "mixed.tif";
  // The escaped parentheses reach ImageMagick as arguments instead of opening a subshell. They
  // confine the colour conversion to the second copy, so page 1 stays RGB and only page 2 is
  // L*a*b*.
  ASSERT_EQ(Shell("convert " + Quote(kChart) + " \\( " + Quote(kChart) + " -colorspace Lab \\) " +
                  Quote(mixed))
                .Status,
            0);
  const fs::path some = Dir("some");
  const TRun partly = Tintsep("separate -o " + Quote(some) + " " + Quote(mixed));
  EXPECT_EQ(partly.Status, 1);
  EXPECT_NE(partly.Err.find("mixed.tif page 2: "), std::string::npos) << partly.Err;
  EXPECT_NE(partly.Err.find("this page is not separated"), std::string::npos) << partly.Err;
  EXPECT_TRUE(fs::exists(some / "mixed-1-K.png"));
  EXPECT_FALSE(fs::exists(some / "mixed-2-K.png"));
  // A CMYK page is its channels.
  const fs::path inks = dir_ / "inks.tif";
  ASSERT_EQ(Shell("convert " + Quote(kChart) + " \\( " + Quote(kChart) + " -colorspace CMYK \\) " +
                  Quote(inks))
                .Status,
            0);
  const fs::path both = Dir("both");
  ASSERT_EQ(Tintsep("separate -q -o " + Quote(both) + " " + Quote(inks)).Status, 0);
  EXPECT_EQ(
      Shell("convert " + Quote(both / "inks-2-M.png") + " -depth 8 gray:- | md5sum").Out,
      Shell("convert " + Quote(inks) + "[1] -channel M -separate -depth 8 gray:- | md5sum").Out);
  // Names that would not tell the pages apart are refused before anything is written.
  const TRun clash = Tintsep("separate -y --name x-{ink} -o " + Quote(Dir("clash")) + " " +
                             Quote(kOwn / "multipage.tif"));
  EXPECT_EQ(clash.Status, 1);
  EXPECT_NE(clash.Err.find("put {page} in --name"), std::string::npos) << clash.Err;
  EXPECT_TRUE(fs::is_empty(dir_ / "clash"));
}

// ---- Options ---------------------------------------------------------------------------------

TEST_F(HabitsTest, OptionsBehaveAsTheirPeersDo) {
  struct Case {
    const char* Name;
    std::string Args;  // after "separate", with OUT for the output folder
    int Status;
    std::vector<std::string> Files;  // exactly the files then in OUT
    std::string Err;                 // a part of stderr ("" = stderr empty)
  };
  const std::string chart = Quote(kChart);
  const fs::path jpg = Convert("-quality 95", "chart.jpg");
  // In the first row -yj2 is -y and -j 2 in one word. In the row without --name, chart.png and
  // chart.jpg would both become chart-K.png, so only one is written and the status is 1; a mistake
  // in the command line itself gives 2 and writes nothing.
  const Case cases[] = {
      {"--opt=value, bundled flags, any case",
       "--format=TIFF -yj2 -oOUT " + chart,
       0,
       {"chart-C.tif", "chart-K.tif", "chart-M.tif", "chart-Y.tif"},
       ""},
      {"--plates", "--plates k,C -o OUT " + chart, 0, {"chart-C.png", "chart-K.png"}, ""},
      {"--plates none --cmyk", "-p none --cmyk -o OUT " + chart, 0, {"chart-cmyk.tif"}, ""},
      {"--name tells one stem apart",
       "--name '{stem}.{ext}-{ink}' --plates K -o OUT " + chart + " " + Quote(jpg),
       0,
       {"chart.jpg-K.png", "chart.png-K.png"},
       ""},
      {"one stem without --name",
       "--plates K -o OUT " + chart + " " + Quote(jpg),
       1,
       {"chart-K.png"},
       "--name can tell them apart"},
      {"a bad template",
       "--name '{stem}-{colour}' -o OUT " + chart,
       2,
       {},
       "unknown field '{colour}'"},
      {"-o - wants one file", "-o - " + chart, 2, {}, "-o - writes one file to standard output"},
      {"--verbose", "-v --plates K -o OUT " + chart, 0, {"chart-K.png"}, "/chart-K.png ("},
      {"--verbose and --quiet", "-v -q -o OUT " + chart, 2, {}, "contradict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path out = Dir(c.Name);
    std::string args = c.Args;
    // Each OUT becomes the quoted folder, also inside -oOUT, where the shell joins the two parts
    // into one word. The search starts from the beginning every time, so neither the temporary
    // folder's path nor a case's name may contain OUT in capitals, or the loop would not end.
    for (std::size_t at; (at = args.find("OUT")) != std::string::npos;)
      args.replace(at, 3, Quote(out));
    const TRun run = Tintsep("separate " + args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    if (c.Err.empty()) {
      EXPECT_EQ(run.Err, "");
    } else {
      EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(out)) files.push_back(entry.path().filename());
    // A directory is listed in no particular order. The comparison is exact, so the cases must
    // name their files in sorted order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.Files);
  }
  // --verbose gives each file's true size.
  const fs::path v = Dir("sizes");
  const TRun verbose = Tintsep("separate -v --plates K -o " + Quote(v) + " " + chart);
  EXPECT_NE(verbose.Err.find("(" + std::to_string(fs::file_size(v / "chart-K.png")) + " bytes)"),
            std::string::npos)
      << verbose.Err;
  // palette speaks the same way.
  EXPECT_EQ(Tintsep("palette --glyphs=" + Quote(Dir("glyphs"))).Status, 0);
  const TRun bad = Tintsep("palette --frobnicate");
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Err.find("tintsep: unknown option '--frobnicate'"), std::string::npos) << bad.Err;
}

TEST_F(HabitsTest, StandardInputAndOutputArePipes) {
  const fs::path out = Dir("in");
  // A pipe cannot seek; every format must still read.
  for (const fs::path& input :
       {kChart, Convert("-quality 95", "c.jpg"), Convert("", "c.tif"), Convert("", "BMP3:c.bmp")}) {
    SCOPED_TRACE(input.filename().string());
    // Each round writes the same stdin-K.png, so the folder is emptied first; a file left by the
    // previous format would otherwise satisfy the check.
    fs::remove_all(out);
    fs::create_directories(out);
    // The first command gets empty input and fails, but a shell line's status is that of its last
    // command, so Status tells only of the run fed by cat.
    const TRun run = Tintsep("separate -o " + Quote(out) + " - < /dev/null; cat " + Quote(input) +
                             " | '" + kTintsep + "' separate --plates K -o " + Quote(out) + " -");
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_TRUE(fs::exists(out / "stdin-K.png")) << run.Err;
  }
  const TRun named = Tintsep("separate --name 'piped-{ink}' --plates C -o " + Quote(out) + " - < " +
                             Quote(kChart));
  EXPECT_EQ(named.Status, 0) << named.Err;
  EXPECT_TRUE(fs::exists(out / "piped-C.png"));
  const TRun empty = Tintsep("separate -o " + Quote(out) + " - < /dev/null");
  EXPECT_EQ(empty.Status, 1);
  EXPECT_NE(empty.Err.find("stdin: not a picture (empty input)"), std::string::npos) << empty.Err;

  // One output to a pipe: each kind read back from the pipe.
  const TRun k =
      Shell("cat " + Quote(kChart) + " | '" + kTintsep +
            "' separate --plates K -o - - | identify -format '%m %w %h %[colorspace]' -");
  EXPECT_EQ(k.Out, "PNG 256 192 Gray") << k.Err;
  // tiffinfo opens its input by name, so here standard output is redirected to a file; the &&
  // keeps it from running when the separation failed.
  const TRun cmyk = Shell("'" + kTintsep + "' separate -p none --cmyk -o - " + Quote(kChart) +
                          " > " + Quote(dir_ / "s.tif") + " && tiffinfo " + Quote(dir_ / "s.tif"));
  EXPECT_NE(cmyk.Out.find("Photometric Interpretation: separated"), std::string::npos) << cmyk.Err;
}

TEST_F(HabitsTest, NoClobberRefusesThePictureAndWritesNothing) {
  const fs::path out = Dir("nc");
  // Just one of the four plates is in the way, and not the first in C, M, Y, K order. The count of
  // one file afterwards shows that the refusal covers the whole picture and not only the plate
  // that exists.
  WriteFile(out / "chart-M.png", "old");
  const TRun run = Tintsep("separate --no-clobber -o " + Quote(out) + " " + Quote(kChart));
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("chart-M.png exists (--no-clobber); nothing written"), std::string::npos)
      << run.Err;
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadFile(out / "chart-M.png"), "old");
}

TEST_F(HabitsTest, ProgressOnlyOnATerminalThatCanShowIt) {
  // The exclamation mark makes ImageMagick ignore the aspect ratio, so the picture has exactly
  // 2400 x 2400, or 5.76 million, pixels and each phase has real work to report.
  const fs::path big = Convert("-resize 2400x2400!", "BMP3:big.bmp");
  // The same arguments serve all four runs, so from the second on the plates already exist in the
  // folder. A question on the terminal would be answered with OnTerminal's default, o.
  const std::string args = "separate -o " + Quote(Dir("p")) + " " + Quote(big);
  const TRun shown = OnTerminal("TERM=xterm", args);
  EXPECT_EQ(shown.Status, 0) << shown.Err;
  for (const char* phase : {"big.bmp: reading ", "big.bmp: reading 100%", "big.bmp: separating",
                            "big.bmp: writing 0%", "big.bmp: writing 100%"}) {
    EXPECT_NE(shown.Err.find(phase), std::string::npos) << phase << "\n" << shown.Err;
  }
  const TRun dumb = OnTerminal("TERM=dumb", args);
  EXPECT_EQ(dumb.Status, 0);
  EXPECT_EQ(dumb.Err.find('\r'), std::string::npos) << dumb.Err;
  EXPECT_EQ(dumb.Err.find("\033"), std::string::npos) << dumb.Err;
  const TRun colourless = OnTerminal("TERM=xterm NO_COLOR=1", args);
  // The two positions are equal when the first escape sequence is the one that erases the line,
  // and also when there is none, as both searches then return npos. A colour code ahead of it
  // would make them differ.
  EXPECT_EQ(colourless.Err.find("\033["), colourless.Err.find("\033[K")) << "no colour codes";
  const TRun piped = Tintsep(args);
  EXPECT_EQ(piped.Err, "") << "never on a non-terminal";
}

TEST_F(HabitsTest, TheQuestionNamesThePictureAndAllAnswersTheRest) {
  const fs::path out = Dir("all");
  int asked = 0;
  // One job keeps the two pictures in sequence. The single answer, a, must also settle whatever
  // the second picture would have asked, so the count of answered questions stays at 1.
  const TRun run =
      OnTerminal("TERM=xterm",
                 "separate -j 1 -o " + Quote(out) + " " + Quote(kSuite / "basn3p08.png") + " " +
                     Quote(kSuite / "basn0g08.png"),
                 "a", &asked);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(asked, 1) << run.Err;
  // The terminal turns each line feed into a carriage return and a line feed, hence \r\n. The
  // component's message is compared letter for letter, its spelling included.
  EXPECT_NE(run.Err.find("basn3p08.png is an 8-bit palette picture; the component asks:\r\n"
                         "Convert: The Imge will convert to \"24 bit color\" format"),
            std::string::npos)
      << run.Err;
  EXPECT_TRUE(fs::exists(out / "basn0g08-K.png"));
}

TEST_F(HabitsTest, JobsFollowTheAffinityMaskAndTheQuota) {
  // Pinned to processor 0, the mask holds one processor. A quota can only lower the number and
  // never below 1, so the result is the same on any machine.
  const TRun pinned = Shell(
      "'" + kTintsep + "' separate -v --plates K -o " + Quote(Dir("j")) + " " + Quote(kChart), 0);
  EXPECT_NE(pinned.Err.find("usable cores: 1"), std::string::npos) << pinned.Err;
  // Each text is a quota and a period: 150000 over 100000 is 1.5 processors, rounded up to 2, and
  // 50000 over 100000 is 0.5, rounded up to 1. Empty or unreadable text means no limit, not a
  // limit of zero.
  struct Case {
    const char* CpuMax;
    std::optional<unsigned> Cores;
  } cases[] = {{"max 100000", std::nullopt}, {"200000 100000", 2u}, {"150000 100000", 2u},
               {"50000 100000", 1u},         {"", std::nullopt},    {"garbage", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CpuMax);
    EXPECT_EQ(CoresOfQuota(c.CpuMax), c.Cores);
  }
}

}  // namespace
}  // namespace Tintsep
