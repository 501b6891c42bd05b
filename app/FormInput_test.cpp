// `tintsep separate` of form files: every TDvCMYKImage at its own size, files named after the
// form and the component, all of a form's files or none.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "Dvcmyk.h"
#include "Preview.h"
#include "vcl/Filer.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Registry.h"
#include "vcl/Streams.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder, emptied on construction and removed on destruction. The name depends on the
// process id alone, so test programs running side by side don't collide, but two TDir objects
// alive in one process would share and wipe the same folder.
struct TDir {
  fs::path Path = fs::temp_directory_path() / ("form-input-" + std::to_string(::getpid()));
  TDir() {
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~TDir() { fs::remove_all(Path); }
};

// Runs the built tool through the shell and returns its exit status. Standard error replaces the
// contents of err, for the test to read back. The arguments are pasted in as they are, so a caller
// must quote whatever the shell would interpret.
int Tintsep(const std::string& args, const fs::path& err) {
  const std::string command =
      std::string(TINTSEP_BIN_DIR "/tintsep ") + args + " >/dev/null 2>" + err.string();
  return WEXITSTATUS(std::system(command.c_str()));
}

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A form with two images: a 5 x 4 picture shown 3 x 2, and a 2 x 3 picture shown at its size.
void WriteForm(const fs::path& path, bool binary) {
  Vcl::TForm form(nullptr);
  form.SetName("Shop");
  for (int n = 0; n < 2; ++n) {
    auto* image = new Dvcmyk::TDvCMYKImage(&form);
    image->SetName(n == 0 ? "Logo" : "Photo");
    Vcl::TBitmap picture;
    picture.SetPixelFormat(Vcl::pf24bit);
    picture.SetSize(n == 0 ? 5 : 2, n == 0 ? 4 : 3);
    // Here x counts bytes, three to a pixel, and the cast keeps the sum modulo 256: in Logo, x = 2
    // and y = 2 give 74 + 182 = 256, stored as 0. Neighbouring pixels so differ, and a shifted or
    // scaled plate would show.
    for (int y = 0; y < picture.GetHeight(); ++y)
      for (int x = 0; x < 3 * picture.GetWidth(); ++x)
        picture.GetScanline(y)[x] = static_cast<std::uint8_t>(37 * x + 91 * y + 50 * n);
    image->GetPicture()->SetBitmap(&picture);
    // Logo is shown smaller than its picture, so a plate made at the picture's size fails the size
    // checks; Photo covers the case where both sizes agree.
    image->SetBounds(0, 0, n == 0 ? 3 : 2, n == 0 ? 2 : 3);
  }
  Vcl::TFileStream out(path.string(), Vcl::fmCreate);
  Vcl::WriteComponent(out, form, binary ? Vcl::TFormFormat::Binary : Vcl::TFormFormat::Text);
}

TEST(FormInput, EveryImageIsSeparatedAtItsOwnSize) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    TDir dir;
    const fs::path form = dir.Path / "Shop.dfm";
    WriteForm(form, binary);
    ASSERT_EQ(Tintsep("separate --format bmp -o " + dir.Path.string() + " " + form.string(),
                      dir.Path / "err"),
              0)
        << Read(dir.Path / "err");
    EXPECT_EQ(Read(dir.Path / "err"), "") << "a TForm is known: no note";

    // The reader creates the form's children by class name, so the class has to be registered in
    // this process before ReadComponent runs.
    Vcl::RegisterClass(Dvcmyk::TDvCMYKImage::ClassInfo());
    Vcl::TFileStream in(form.string(), Vcl::fmOpenRead);
    Vcl::TForm read(nullptr);
    Vcl::ReadComponent(in, read);
    for (const char* name : {"Logo", "Photo"}) {
      SCOPED_TRACE(name);
      auto* image = dynamic_cast<Dvcmyk::TDvCMYKImage*>(read.FindComponent(name));
      ASSERT_NE(image, nullptr);
      const Vcl::TBitmap& picture = *image->GetPicture()->GetBitmap();
      for (int ink = 0; ink < 4; ++ink) {
        Vcl::TBitmap plate;
        plate.LoadFromFile(
            (dir.Path / (std::string("Shop-") + name + "-" + "CMYK"[ink] + ".bmp")).string());
        ASSERT_EQ(plate.GetWidth(), image->GetWidth());
        ASSERT_EQ(plate.GetHeight(), image->GetHeight());
        for (int y = 0; y < plate.GetHeight(); ++y)
          for (int x = 0; x < plate.GetWidth(); ++x) {
            // Plate and picture are compared at the same x and y: the working area is the top left
            // part of the picture, cropped rather than scaled.
            const std::uint8_t* p = picture.GetScanline(y) + 3 * x;
            const int max = std::max({p[0], p[1], p[2]});
            // Bytes lie in the order blue, green, red. Logo's first pixel is 0, 37, 74, so max is
            // 74 and the inks C, M, Y, K are 0, 37, 74 and 181.
            const int want[4] = {max - p[2], max - p[1], max - p[0], 255 - max};
            ASSERT_EQ(plate.GetScanline(y)[3 * x], want[ink]) << x << "," << y;
          }
      }
    }
  }
}

TEST(FormInput, ThePreviewShowsEachImagesWorkingArea) {
  TDir dir;
  const fs::path form = dir.Path / "Shop.dfm";
  WriteForm(form, false);
  ASSERT_EQ(
      Tintsep("separate --preview -o " + dir.Path.string() + " " + form.string(), dir.Path / "err"),
      0)
      << Read(dir.Path / "err");
  // Logo's 5 x 4 picture shown 3 x 2, Photo's 2 x 3 at its size.
  for (const auto& [name, width, height] : {std::tuple{"Logo", 3, 2}, {"Photo", 2, 3}}) {
    SCOPED_TRACE(name);
    const std::string png = Read(dir.Path / (std::string("Shop-") + name + "-preview.png"));
    // The PNG signature takes 8 bytes and the first chunk's length and type 8 more, so the width
    // is at 16 and the height at 20, ending at 24.
    ASSERT_GE(png.size(), 24u);
    const auto be32 = [&](std::size_t at) {
      // Each char goes through uint8_t first; a negative one would otherwise set all the higher
      // bits.
      return static_cast<int>(
          static_cast<std::uint8_t>(png[at]) << 24 | static_cast<std::uint8_t>(png[at + 1]) << 16 |
          static_cast<std::uint8_t>(png[at + 2]) << 8 | static_cast<std::uint8_t>(png[at + 3]));
    };
    // The sheet is expected to follow from the size shown, so a preview laid out for Logo's full 5
    // x 4 picture is told apart only if its layout has another sheet size.
    const Tintsep::TPreviewLayout layout = Tintsep::ComputePreviewLayout(width, height);
    EXPECT_EQ(be32(16), layout.SheetWidth);
    EXPECT_EQ(be32(20), layout.SheetHeight);
  }
}

// Returns the width a PNG file's header gives, 0 when there is none.
int PngWidth(const fs::path& png) {
  const std::string bytes = Read(png);
  if (bytes.size() < 24) return 0;
  int width = 0;
  for (int i = 16; i < 20; ++i) width = width << 8 | static_cast<std::uint8_t>(bytes[i]);
  return width;
}

// In each case two pictures lead to the same output names. When both are in one form, that form
// writes nothing; when they come from two inputs, the first keeps its plates and the second is
// refused.
TEST(FormInput, OutputsThatTwoPicturesWouldShareAreRefused) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;  // after "separate --yes -o DIR"; inputs in the folder
    std::string Refused;            // the input refused, and why
    std::vector<std::string> Written;
  } cases[] = {
      {"two images of one form under --name '{ink}'",
       {"--name", "{ink}", "Shop.dfm"},
       "Shop.dfm: its components Logo and Photo would write the same files",
       {}},
      {"a form's image and a picture named after it",
       {"-j", "2", "Shop.dfm", "Shop-Logo.bmp"},
       "Shop-Logo.bmp: its output files would be those of ",
       {"Shop-Logo-C.png", "Shop-Photo-K.png"}},
      {"a page of a TIFF and a picture named after it",
       {"-j", "2", "m.tif", "m-2.bmp"},
       "m-2.bmp: its output files would be those of ",
       {"m-1-C.png", "m-2-K.png"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDir dir;
    WriteForm(dir.Path / "Shop.dfm", false);
    fs::copy_file(fs::path(TINTSEP_SOURCE_DIR) / "testdata/formats/multipage.tif",
                  dir.Path / "m.tif");
    // Pictures 7 pixels wide: their plates are told apart from the form's and the TIFF's.
    Vcl::TBitmap picture;
    picture.SetPixelFormat(Vcl::pf24bit);
    picture.SetSize(7, 2);
    picture.SaveToFile((dir.Path / "Shop-Logo.bmp").string());
    picture.SaveToFile((dir.Path / "m-2.bmp").string());
    std::string args = "separate --yes -o " + dir.Path.string();
    for (const std::string& arg : c.Args) {
      // File names get the scratch folder in front, options pass unchanged, and the single quotes
      // keep the shell away from the braces of {ink}.
      args += " '" +
              (arg.ends_with(".dfm") || arg.ends_with(".tif") || arg.ends_with(".bmp")
                   ? (dir.Path / arg).string()
                   : arg) +
              "'";
    }
    // The status is 1 even where the other input was separated in full.
    EXPECT_EQ(Tintsep(args, dir.Path / "err"), 1);
    const std::string err = Read(dir.Path / "err");
    EXPECT_NE(err.find(c.Refused), std::string::npos) << err;
    // Exactly one line: the refusal is reported once, with no further notes.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    std::size_t plates = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path)) {
      if (entry.path().extension() != ".png") continue;
      ++plates;
      // A width of 7 would mean that the refused picture had replaced a plate of the accepted
      // input.
      EXPECT_NE(PngWidth(entry.path()), 7) << entry.path() << " is the refused picture's";
    }
    for (const std::string& name : c.Written) EXPECT_TRUE(fs::exists(dir.Path / name)) << name;
    // Two accepted pictures with four inks each make 8 plates, so a partly written input fails
    // here too.
    EXPECT_EQ(plates, c.Written.empty() ? 0u : 8u);
  }
}

TEST(FormInput, ABadFormWritesNothing) {
  TDir dir;
  const fs::path good = dir.Path / "Shop.dfm";
  WriteForm(good, false);
  std::string text = Read(good);
  // Replacing zero characters inserts the broken object between Logo and Photo. Logo is valid and
  // comes before the error, yet its plates must not appear either.
  text.replace(text.find("object Photo"), 0,
               "object Broken: TDvCMYKImage\n    Strech = True\n  end\n  ");
  const fs::path bad = dir.Path / "Bad.dfm";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool starts.
  std::ofstream(bad) << text;
  std::ofstream(dir.Path / "Empty.dfm") << "object Empty: TForm\nend\n";
  // Both inputs are bad in different ways, and the checks below expect a message for each: the
  // first failure must not end the run.
  EXPECT_EQ(Tintsep("separate -o " + dir.Path.string() + " " + bad.string() + " " +
                        (dir.Path / "Empty.dfm").string(),
                    dir.Path / "err"),
            1);
  const std::string err = Read(dir.Path / "err");
  EXPECT_NE(err.find("Bad.dfm: line "), std::string::npos) << err;
  EXPECT_NE(err.find("Broken.Strech: TDvCMYKImage has no property Strech"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Empty.dfm: the form holds no TDvCMYKImage"), std::string::npos) << err;
  for (const auto& entry : fs::directory_iterator(dir.Path))
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
}

TEST(FormInput, AnImageOverThePixelLimitWritesNothing) {
  TDir dir;
  const fs::path form = dir.Path / "Shop.dfm";
  WriteForm(form, false);
  // Its pictures are within the limit; the image shown 200 x 3 is not.
  std::string text = Read(form);
  const std::size_t photo = text.find("object Photo");
  // Searching from Photo's own position leaves Logo's width alone. The 9 characters of "Width = 2"
  // are replaced, making the area 200 x 3 = 600 pixels, while the pictures stay at 20 and 6.
  text.replace(text.find("Width = 2", photo), 9, "Width = 200");
  std::ofstream(form) << text;
  EXPECT_EQ(Tintsep("separate --max-pixels 100 -o " + dir.Path.string() + " " + form.string(),
                    dir.Path / "err"),
            1);
  const std::string err = Read(dir.Path / "err");
  // The line number depends on the text WriteForm produces: a property added or dropped ahead of
  // that point changes it.
  EXPECT_NE(err.find("Shop.dfm: line 26: Photo: working area of 200 x 3 pixels (600) is over the "
                     "limit of 100 pixels"),
            std::string::npos)
      << err;
  // Logo's area of 3 x 2 is within the limit, but it is not written either: one image over the
  // limit holds back the whole form.
  for (const auto& entry : fs::directory_iterator(dir.Path))
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
}

}  // namespace
