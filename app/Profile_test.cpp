// Profile mode against LittleCMS's own tool, tificc, run on the same pictures with the same
// profiles, intents and flags.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>

#include "Preview.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace Tintsep {
namespace {

const std::string kTintsep = TINTSEP_BIN_DIR "/tintsep";
const fs::path kIcc = "/usr/share/color/icc/ghostscript";

// Runs a shell command line; returns its exit status.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A picture's samples as ImageMagick reads them in kind (gray, rgb, cmyk), depth bits each.
std::string Samples(const fs::path& file, const std::string& kind, int depth = 8) {
  const fs::path raw = file.string() + "." + kind;
  EXPECT_EQ(Shell("convert " + file.string() + " -depth " + std::to_string(depth) + " " + kind +
                  ":" + raw.string()),
            0);
  return ReadFile(raw);
}

// Writes a picture of random colours and a sweep of greys as a PPM.
void WritePicture(const fs::path& path, int width, int height) {
  std::mt19937 random(7);
  std::string ppm = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c)
        ppm += static_cast<char>(y < 4 ? x * 255 / (width - 1) : random() % 256);
    }
  }
  WriteFile(path, ppm);
}

// Writes a 16-bit RGB TIFF of random colours, no two samples' high bytes telling them apart.
void WritePicture16(const fs::path& dir, const std::string& name, int width, int height) {
  std::mt19937 random(11);
  std::string ppm = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 65535\n";
  for (int i = 0; i < 3 * width * height; ++i) {
    const unsigned v = random() % 65536;
    ppm += static_cast<char>(v >> 8);
    ppm += static_cast<char>(v & 0xff);
  }
  WriteFile(dir / (name + ".ppm"), ppm);
  ASSERT_EQ(Shell("convert " + (dir / (name + ".ppm")).string() + " -depth 16 " +
                  (dir / (name + ".tif")).string()),
            0);
}

class ProfileTest : public TTempFolderTest {};

// The plates are tificc's CMYK channels (tificc -n: it would otherwise build a source from the
// TIFF's chromaticity tags; its other flags are LittleCMS's defaults, as tintsep's are but for
// the one-pixel cache, which does not change a result).
TEST_F(ProfileTest, PlatesAreLittleCmsOwn) {
  const fs::path dir = Dir("in");
  WritePicture(dir / "p.ppm", 67, 41);
  ASSERT_EQ(Shell("convert " + (dir / "p.ppm").string() + " " + (dir / "p.tif").string()), 0);
  const struct {
    const char* Profile;
    int Intent;
    bool Bpc;
  } cases[] = {{"default_cmyk.icc", 0, false},
               {"default_cmyk.icc", 1, true},
               {"ps_cmyk.icc", 2, false},
               {"ps_cmyk.icc", 3, true},
               {"ps_cmyk.icc", 1, false}};
  static const char* const kIntents[] = {"perceptual", "relative", "saturation", "absolute"};
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.Profile) + " " + kIntents[c.Intent] + (c.Bpc ? " bpc" : "");
    SCOPED_TRACE(name);
    const fs::path out = Dir(std::to_string(&c - cases));
    ASSERT_EQ(Shell("tificc -n -i'*sRGB' -o" + (kIcc / c.Profile).string() + " -t" +
                    std::to_string(c.Intent) + (c.Bpc ? " -b " : " ") + (dir / "p.tif").string() +
                    " " + (out / "ref.tif").string() + " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(Shell(kTintsep + " separate -q --cmyk --profile " + c.Profile + " --intent " +
                    kIntents[c.Intent] + (c.Bpc ? " --black-point-compensation" : "") + " -o " +
                    out.string() + " " + (dir / "p.tif").string()),
              0);
    const std::string ref = Samples(out / "ref.tif", "cmyk");
    ASSERT_EQ(ref.size(), 67u * 41 * 4);
    EXPECT_TRUE(Samples(out / "p-cmyk.tif", "cmyk") == ref);
    // The CMYK TIFF carries the output profile; the plates none.
    ASSERT_EQ(Shell("convert " + (out / "p-cmyk.tif").string() + " " + (out / "got.icc").string()),
              0);
    EXPECT_TRUE(ReadFile(out / "got.icc") == ReadFile(kIcc / c.Profile));
    EXPECT_EQ(ReadFile(out / "p-K.png").find("iCCP"), std::string::npos);
    static const char kInks[] = "CMYK";
    for (int i = 0; i < 4; ++i) {
      const std::string plate = Samples(out / (std::string("p-") + kInks[i] + ".png"), "gray");
      ASSERT_EQ(plate.size(), 67u * 41);
      std::size_t differ = 0;
      for (std::size_t p = 0; p < plate.size(); ++p) differ += plate[p] != ref[4 * p + i];
      EXPECT_EQ(differ, 0u) << kInks[i];
    }
  }
}

// A 16-bit picture is converted at 16 bits, as tificc converts it to 16 or 8 bits.
TEST_F(ProfileTest, SixteenBitPicturesConvertAtSixteenBits) {
  const fs::path dir = Dir("in");
  WritePicture16(dir, "p", 37, 23);
  const struct {
    bool Bpc;
    int Depth;
  } cases[] = {{false, 16}, {true, 16}, {false, 8}, {true, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Depth) + (c.Bpc ? " bpc" : ""));
    const fs::path out = Dir("out" + std::to_string(&c - cases));
    ASSERT_EQ(Shell("tificc -n -i'*sRGB' -o" + (kIcc / "ps_cmyk.icc").string() + " -t1 -w" +
                    std::to_string(c.Depth) + (c.Bpc ? " -b " : " ") + (dir / "p.tif").string() +
                    " " + (out / "ref.tif").string() + " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(
        Shell(kTintsep + " separate -q --cmyk --profile ps_cmyk.icc --intent relative" +
              (c.Bpc ? " --black-point-compensation" : "") + " --depth " + std::to_string(c.Depth) +
              " -o " + out.string() + " " + (dir / "p.tif").string()),
        0);
    const std::string ref = Samples(out / "ref.tif", "cmyk", c.Depth);
    ASSERT_EQ(ref.size(), 37u * 23 * 4 * (c.Depth / 8));
    EXPECT_TRUE(Samples(out / "p-cmyk.tif", "cmyk", c.Depth) == ref);
    EXPECT_TRUE(Samples(out / "p-K.png", "gray", c.Depth).size() == ref.size() / 4);
  }
}

// A CMYK picture converts from its own profile to the output one, as tificc converts it; without
// a profile, its channels are taken as the output profile's inks, with a note.
TEST_F(ProfileTest, CmykPicturesConvertFromTheirOwnProfile) {
  const fs::path dir = Dir("in");
  WritePicture16(dir, "p", 29, 19);
  const struct {
    int In;
    int Depth;
  } cases[] = {{8, 8}, {16, 16}, {16, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.In) + " to " + std::to_string(c.Depth));
    const fs::path out = Dir("out" + std::to_string(&c - cases));
    const std::string cmyk = (out / "c.tif").string(), bare = (out / "b.tif").string();
    ASSERT_EQ(Shell("tificc -n -e -i'*sRGB' -o" + (kIcc / "ps_cmyk.icc").string() + " -w" +
                    std::to_string(c.In) + " " + (dir / "p.tif").string() + " " + cmyk +
                    " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(Shell("tificc -n -i" + (kIcc / "ps_cmyk.icc").string() + " -o" +
                    (kIcc / "default_cmyk.icc").string() + " -t0 -w" + std::to_string(c.Depth) +
                    " " + cmyk + " " + (out / "ref.tif").string() + " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(Shell("convert " + cmyk + " +profile '*' " + bare), 0);
    ASSERT_EQ(
        Shell(kTintsep + " separate --plates none --cmyk --profile default_cmyk.icc --depth " +
              std::to_string(c.Depth) + " -o " + out.string() + " " + cmyk + " " + bare + " 2>" +
              (out / "err").string()),
        0);
    const std::string ref = Samples(out / "ref.tif", "cmyk", c.Depth);
    ASSERT_EQ(ref.size(), 29u * 19 * 4 * (c.Depth / 8));
    EXPECT_TRUE(Samples(out / "c-cmyk.tif", "cmyk", c.Depth) == ref);
    if (c.In == c.Depth) {
      EXPECT_TRUE(Samples(out / "b-cmyk.tif", "cmyk", c.Depth) == Samples(bare, "cmyk", c.Depth));
    }
    const std::string err = ReadFile(out / "err");
    EXPECT_NE(err.find(bare + ": already CMYK without a colour profile: its channels are taken as "
                              "the profile's inks"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(cmyk + ": already CMYK"), std::string::npos) << err;
  }
}

// A grey picture with a grey profile is converted from that profile, as tificc converts it.
TEST_F(ProfileTest, GreyPicturesConvertFromTheirGreyProfile) {
  const fs::path dir = Dir("in");
  WritePicture(dir / "p.ppm", 31, 17);
  const std::string grey = (dir / "g.pgm").string(), png = (dir / "g.png").string();
  ASSERT_EQ(Shell("convert " + (dir / "p.ppm").string() + " -colorspace gray -depth 8 " + grey), 0);
  ASSERT_EQ(Shell("convert " + grey + " -profile " + (kIcc / "sgray.icc").string() + " " + png), 0);
  ASSERT_EQ(Shell("convert " + grey + " " + (dir / "g.tif").string()), 0);
  ASSERT_EQ(Shell("tificc -n -i" + (kIcc / "sgray.icc").string() + " -o" +
                  (kIcc / "ps_cmyk.icc").string() + " -t0 " + (dir / "g.tif").string() + " " +
                  (dir / "ref.tif").string() + " >/dev/null 2>&1"),
            0);
  ASSERT_EQ(Shell(kTintsep + " separate -q -y --plates none --cmyk --profile ps_cmyk.icc -o " +
                  dir.string() + " " + png),
            0);
  const std::string ref = Samples(dir / "ref.tif", "cmyk");
  ASSERT_EQ(ref.size(), 31u * 17 * 4);
  EXPECT_TRUE(Samples(dir / "g-cmyk.tif", "cmyk") == ref);
}

// The preview's printed panel is LittleCMS's sRGB of the written CMYK TIFF, relative
// colorimetric, and each ink's panel that ink alone.
TEST_F(ProfileTest, PreviewIsTheSoftProofOfTheCmykTiff) {
  const fs::path dir = Dir("in");
  const int w = 53, h = 29;
  WritePicture(dir / "p.ppm", w, h);
  ASSERT_EQ(Shell("convert " + (dir / "p.ppm").string() + " " + (dir / "p.tif").string()), 0);
  ASSERT_EQ(Shell(kTintsep + " separate --cmyk --preview --profile default_cmyk.icc -o " +
                  dir.string() + " " + (dir / "p.tif").string() + " 2>" + (dir / "err").string()),
            0);
  EXPECT_NE(ReadFile(dir / "err").find("p.tif: no colour profile: taken as sRGB"),
            std::string::npos)
      << ReadFile(dir / "err");
  const std::string cmyk = Samples(dir / "p-cmyk.tif", "cmyk");
  // The CMYK TIFF and each ink alone, proofed by tificc.
  std::vector<std::string> proofs;
  for (int ink = -1; ink < 4; ++ink) {
    std::string inks = cmyk;
    for (std::size_t p = 0; ink >= 0 && p < inks.size(); ++p)
      if (static_cast<int>(p % 4) != ink) inks[p] = 0;
    const fs::path raw = dir / ("ink" + std::to_string(ink) + ".cmyk");
    WriteFile(raw, inks);
    const fs::path tif = dir / ("ink" + std::to_string(ink) + ".tif");
    const fs::path proof = dir / ("proof" + std::to_string(ink) + ".tif");
    ASSERT_EQ(Shell("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                    " -depth 8 cmyk:" + raw.string() + " " + tif.string()),
              0);
    ASSERT_EQ(Shell("tificc -n -i" + (kIcc / "default_cmyk.icc").string() + " -o'*sRGB' -t1 " +
                    tif.string() + " " + proof.string() + " >/dev/null 2>&1"),
              0);
    proofs.push_back(Samples(proof, "rgb"));
    ASSERT_EQ(proofs.back().size(), static_cast<std::size_t>(w) * h * 3);
  }
  const TPreviewLayout layout = ComputePreviewLayout(w, h);
  const std::string sheet = Samples(dir / "p-preview.png", "rgb");
  ASSERT_EQ(sheet.size(), static_cast<std::size_t>(layout.SheetWidth) * layout.SheetHeight * 3);
  const TPreviewPanel panels[] = {ppPrinted, ppCyan, ppMagenta, ppYellow, ppBlack};
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(PreviewLabel(panels[p]));
    std::size_t differ = 0;
    for (int y = 0; y < h; ++y) {
      const std::size_t at =
          3 * ((static_cast<std::size_t>(layout.Panels[panels[p]].Y) + y) * layout.SheetWidth +
               layout.Panels[panels[p]].X);
      differ +=
          sheet.compare(at, 3 * w, proofs[p], 3 * static_cast<std::size_t>(y) * w, 3 * w) != 0;
    }
    EXPECT_EQ(differ, 0u);
  }
}

// A profile that cannot be used stops the command line before any picture; a picture whose own
// profile is damaged fails alone, named, with nothing written.
TEST_F(ProfileTest, UnusableProfilesAreNamedErrors) {
  const fs::path dir = Dir("in");
  WritePicture(dir / "p.ppm", 8, 8);
  ASSERT_EQ(Shell("convert " + (dir / "p.ppm").string() + " " + (dir / "p.tif").string()), 0);
  WriteFile(dir / "cut.icc", ReadFile(kIcc / "ps_cmyk.icc").substr(0, 1000));
  const struct {
    std::string Profile;
    std::string Says;
  } cases[] = {
      {(dir / "cut.icc").string(), (dir / "cut.icc").string() + ": colour profile is truncated"},
      {(kIcc / "srgb.icc").string(), (kIcc / "srgb.icc").string() + ": not an output CMYK"},
      {"no-such.icc", "no-such.icc: no such colour profile"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Profile);
    const fs::path err = dir / "err.txt";
    EXPECT_EQ(Shell(kTintsep + " separate --profile " + c.Profile + " -o " + Dir("out").string() +
                    " " + (dir / "p.tif").string() + " 2>" + err.string()),
              2);
    EXPECT_NE(ReadFile(err).find(c.Says), std::string::npos) << ReadFile(err);
  }
  // The picture's own profile cut short.
  std::string icc = ReadFile(kIcc / "a98.icc").substr(0, 300);
  WriteFile(dir / "cut-rgb.icc", icc);
  ASSERT_EQ(Shell("convert " + (dir / "p.ppm").string() + " -profile " +
                  (kIcc / "a98.icc").string() + " " + (dir / "q.tif").string()),
            0);
  std::string tif = ReadFile(dir / "q.tif");
  const std::string whole = ReadFile(kIcc / "a98.icc");
  const std::size_t at = tif.find(whole);
  ASSERT_NE(at, std::string::npos);
  tif.replace(at + 8, 100, std::string(100, '\x55'));  // a damaged header past the size
  tif.replace(at, 4, std::string("\0\0\x10\0", 4));    // and a size past its end
  WriteFile(dir / "q.tif", tif);
  // And one whose tag points past the end of the file, which is not a picture without one.
  const fs::path past_end = fs::path(TINTSEP_SOURCE_DIR) / "testdata/formats/profile-past-end.tif";
  const struct {
    fs::path Picture;
    std::string Says;
  } pictures[] = {
      {dir / "q.tif", "its colour profile is truncated"},
      {past_end,
       "its colour profile is damaged (560 bytes at offset 65536, past the end of the file)"},
  };
  for (const auto& c : pictures) {
    SCOPED_TRACE(c.Picture);
    const fs::path out = Dir("out-" + c.Picture.stem().string());
    const fs::path err = dir / "err.txt";
    EXPECT_EQ(Shell(kTintsep + " separate --profile ps_cmyk.icc -o " + out.string() + " " +
                    c.Picture.string() + " 2>" + err.string()),
              1);
    EXPECT_NE(ReadFile(err).find(c.Picture.string() + ": " + c.Says), std::string::npos)
        << ReadFile(err);
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// A picture's embedded profile is read from every format that holds one: the plates of a WebP
// or a JPEG whose segments are stored out of order are those of the PNG with the same pixels and
// profile; a profile that cannot be read fails its picture, which is named, with nothing written.
TEST_F(ProfileTest, EmbeddedProfilesAreReadOrFailTheirPicture) {
  const fs::path own = fs::path(TINTSEP_SOURCE_DIR) / "testdata/formats";
  const struct {
    std::string Name;
    std::string SameAs;  // the file with the same pixels and profile; "" where it fails
    std::string Says;    // on stderr
  } cases[] = {
      {"profile-lossless.webp", "profile.png", ""},
      {"profile-reordered.jpg", "profile-ordered.jpg", ""},
      {"profile-missing.jpg", "", "profile-missing.jpg: its colour profile is damaged"},
      {"profile-repeated.jpg", "", "profile-repeated.jpg: its colour profile is damaged"},
      {"iccp-not-deflate.png", "", "iccp-not-deflate.png: its colour profile is damaged"},
  };
  const auto separate = [&](const std::string& name, const fs::path& out, const fs::path& err) {
    return Shell(kTintsep + " separate --profile ps_cmyk.icc -o " + out.string() + " " +
                 (own / name).string() + " 2>" + err.string());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path out = Dir("out-" + c.Name);
    const fs::path err = dir_ / (c.Name + ".err");
    if (c.SameAs.empty()) {
      EXPECT_EQ(separate(c.Name, out, err), 1);
      EXPECT_NE(ReadFile(err).find(c.Says), std::string::npos) << ReadFile(err);
      EXPECT_TRUE(fs::is_empty(out));
      continue;
    }
    const fs::path same = Dir("same-" + c.Name);
    ASSERT_EQ(separate(c.Name, out, err), 0);
    EXPECT_EQ(ReadFile(err), "");
    ASSERT_EQ(separate(c.SameAs, same, dir_ / "same.err"), 0);
    const std::string stem = fs::path(c.Name).stem().string();
    const std::string same_stem = fs::path(c.SameAs).stem().string();
    for (const char* ink : {"C", "M", "Y", "K"}) {
      SCOPED_TRACE(ink);
      EXPECT_EQ(Samples(out / (stem + "-" + ink + ".png"), "gray"),
                Samples(same / (same_stem + "-" + ink + ".png"), "gray"));
    }
  }
}

}  // namespace
}  // namespace Tintsep
